// The fallback file's JSON form of a result: every field there and back,
// lines written before the newer fields still read, wrong types refused.
#include <gtest/gtest.h>

#include "store/ResultCodec.h"
#include "tests/store/StoreTestSupport.h"

namespace {

std::optional<CheckResult> Read(const std::string& line) {
  const auto json = ParseJson(line);
  return json ? ResultFromJson(*json) : std::nullopt;
}

TEST(ResultCodec, EveryFieldOfEveryOutcomeGoesThereAndBack) {
  for (const Verdict verdict : {Verdict::Pass, Verdict::Fail, Verdict::Error, Verdict::Aborted}) {
    SCOPED_TRACE(VerdictName(verdict));
    CheckResult r = MakeResult(2, verdict, "=1+1 \"q\"\n\u00e9");
    r.identity.secondaryFirmwareDate = u"260101";
    r.identity.paramByte13 = 255;
    const std::string line = CompactJson(ResultToJson(r));
    EXPECT_EQ(line.find('\n'), std::string::npos);  // one line of the fallback file
    EXPECT_EQ(Read(line), r);
  }
}

// A line as the fallback file held it before the result said where it came
// from and what held the station up.
TEST(ResultCodec, LinesWithoutTheNewerFieldsStillRead) {
  const std::string old =
      R"({"resultId":"00000000-0000-4000-8000-000000000007","station":"line-3","account":"qc","serial":"SN7",)"
      R"("startedUtc":"2026-05-28T08:00:00.000Z","endedUtc":"2026-05-28T08:00:42.123Z","verdict":"FAIL",)"
      R"("failed":["express key 3"],"identity":{"rdCode":"V1k2","oemCode":"OX01","firmwareDate":"261201",)"
      R"("secondaryFirmwareDate":"","vendorId":9580,"productId":109,"maxX":50800,"maxY":31750,"maxPressure":8191,)"
      R"("lpi":5080,"penButtonCount":2,"expressKeyCount":8,"softKeyCount":0,"paramBytes":[0,7,0],"reportKind":0},)"
      R"("timing":{"intervals":1200,"minNs":3900000,"medianNs":4000000,"p99Ns":4400000,"maxNs":9000000,)"
      R"("jitterNs":120000.5,"gaps":0,"rateHz":250.0},)"
      R"("items":[{"name":"express key 3","state":"fail","figure":"never pressed"}]})";
  const auto r = Read(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->verdict, Verdict::Fail);
  EXPECT_EQ(r->identity.vendorId, 0x256cu);
  EXPECT_EQ(r->timing.p99Ns, 4'400'000);
  EXPECT_EQ(r->items, (std::vector<CheckItem>{{"express key 3", ItemState::Fail, "never pressed"}}));
  EXPECT_FALSE(r->serialPending);
  EXPECT_EQ(r->source, ResultSourceKind::Device);
  EXPECT_EQ(r->sourceFile + r->sourceSha256 + r->programVersion + r->modelName + r->goldenModel, "");
  EXPECT_EQ(r->timing.heldEpisodes + r->timing.heldIntervals + r->timing.unclearEpisodes, 0u);
  EXPECT_EQ(r->timing.heldMaxNs + r->timing.unclearMaxNs, 0);
}

// A newer field that is there must be of its type: a line that says
// something else is not a result of this form.
TEST(ResultCodec, NewerFieldsOfTheWrongTypeAreRefused) {
  const struct {
    const char* name;
    const char* member;  // of the result, or of its timing with "timing."
    Json::Value value;
  } cases[] = {
      {"serialPending as text", "serialPending", "yes"},
      {"an unknown source", "source", "usb"},
      {"source as a number", "source", 1},
      {"the golden model as an object", "goldenModel", Json::Value(Json::objectValue)},
      {"programVersion as a number", "programVersion", 14},
      {"a negative count of hold-ups", "timing.heldEpisodes", -1},
      {"a hold-up as text", "timing.heldMaxNs", "118 ms"},
      {"the items as text", "items", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value v = ResultToJson(MakeResult(1, Verdict::Error));
    ASSERT_TRUE(ResultFromJson(v));
    const std::string member = c.member;
    if (member.rfind("timing.", 0) == 0) {
      v["timing"][member.substr(7)] = c.value;
    } else {
      v[member] = c.value;
    }
    EXPECT_FALSE(ResultFromJson(v));
  }
}

}  // namespace
