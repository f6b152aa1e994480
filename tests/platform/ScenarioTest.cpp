/*
 * Tests turning JSON text into a Scenario and a stroke step into pen reports, with no device and
 * no playback. One test reads a good document and checks the model and steps that come out;
 * another feeds broken documents to the same Scenario::Parse, which hands back an empty optional
 * and puts the reason in the caller's string. The last skips the parser, fills in a ScenarioStep
 * by hand and reads single reports from a StrokePath by index. The tests share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include "platform/virtual/Scenario.h"

namespace {

TEST(Scenario, ReadsIdentityAndSteps) {
  std::string error;
  // Numbers are written both ways on purpose: maxX and productId as JSON numbers, maxY as a
  // decimal string and vendorId as a hex string with 0x. All must arrive as plain integers.
  const auto s = Scenario::Parse(R"({
    "identity": {"maxX": 50800, "maxY": "31750", "maxPressure": 8191, "lpi": 5080,
                 "penButtonCount": 2, "expressKeyCount": 8, "softKeyCount": 1,
                 "oemCode": "OX01", "rdCode": "V1k2", "firmwareDate": "261201",
                 "secondaryFirmwareDate": "260101", "vendorId": "0x256c", "productId": 109,
                 "battery": 85},
    "repeat": true,
    "steps": [{"do": "wait", "ms": 5}, {"do": "key", "key": "E"},
              {"do": "press", "button": "both", "times": 3}]})",
                                 &error);
  // Stops the test here on failure, since the next line dereferences the optional.
  ASSERT_TRUE(s) << error;
  const VirtualModel& m = s->model;
  EXPECT_EQ(m.name, "hid-pen");  // the default model
  EXPECT_EQ(m.identity.maxX, 50800u);
  EXPECT_EQ(m.identity.maxY, 31750u);
  EXPECT_EQ(m.identity.softKeyCount, 1);
  EXPECT_EQ(m.identity.rdCode, u"V1k2");
  EXPECT_EQ(m.vendorId, 0x256Cu);
  EXPECT_EQ(m.productId, 109u);
  EXPECT_EQ(m.battery, 85);
  // The answers are rebuilt from the identity.
  EXPECT_EQ(m.answers.at(200)[0], 50800 & 0xFF);
  // Comes from secondaryFirmwareDate, not firmwareDate: "260101" is split into pairs of decimal
  // digits, 26, 01 and 01, one byte each. The other date would give 26, 12, 1.
  EXPECT_EQ(m.answers.at(223), (std::vector<uint8_t>{26, 1, 1}));
  // 85 * 8 / 100 is 6.8, which counts as 7; the answer has just the seventh bit set, 1 << 6 =
  // 0x40.
  EXPECT_EQ(m.answers.at(209), (std::vector<uint8_t>{0x40}));  // 85 % in eighths: 7
  EXPECT_TRUE(s->repeat);
  ASSERT_EQ(s->steps.size(), 3u);
  EXPECT_EQ(s->steps[0].waitMs, 5);
  EXPECT_EQ(s->steps[1].key, "E");
  // A mask of both buttons: the upper one is 4, the lower one 2.
  EXPECT_EQ(s->steps[2].buttonBits, 6);
  EXPECT_EQ(s->steps[2].times, 3);
}

TEST(Scenario, RejectsMistakesWithTheirPlace) {
  struct Case {
    std::string json;
    // Only a part of the expected message, so the wording around it can change without breaking
    // the case.
    const char* messagePart;
  };
  // Lines and columns count from 1. In the first case with a missing comma, {"steps": [] takes 12
  // columns and a space the 13th, so the unexpected quote is at column 14. In the nesting case 64
  // brackets are accepted and the 65th is refused, hence column 65.
  const Case cases[] = {
      {"", "not JSON"},
      {"[1, 2]", "object"},
      {R"({"identity": 5, "steps": []})", "identity"},
      {R"({"identity": {}})", "steps"},
      {R"({"model": "toaster", "steps": []})", "hid-pen"},
      {R"({"model": {"name": "x"}, "steps": []})", "interfaces"},
      {R"({"answers": {"200": "zz"}, "steps": []})", "answers.200"},
      {R"({"identity": {"rdCode": "TOOLONG"}, "steps": []})", "identity.rdCode"},
      {R"({"identity": {"maxX": -1}, "steps": []})", "identity.maxX"},
      {R"({"identity": {"vendorId": "0xZZ"}, "steps": []})", "identity.vendorId"},
      {R"({"identity": {"rdCode": 5}, "steps": []})", "identity.rdCode"},
      {R"({"identity": {}, "steps": [{"do": "fly"}]})", "steps[0].do"},
      {R"({"identity": {}, "steps": [42]})", "steps[0]"},
      {R"({"identity": {}, "steps": [{"do": "report", "hex": "07 8"}]})", "odd"},
      {R"({"identity": {}, "steps": [{"do": "report", "hex": "xx"}]})", "hex digit"},
      {R"({"identity": {}, "steps": [{"do": "report", "hex": ""}]})", "1 to 64"},
      {R"({"identity": {}, "steps": [{"do": "stroke", "points": [[1, 2]]}]})", "two"},
      {R"({"identity": {}, "steps": [{"do": "stroke", "points": [[1, 2], [3]]}]})", "points[1]"},
      {R"({"identity": {}, "steps": [{"do": "stroke", "points": [[1, 2], [3, 4]], "rateHz": 0}]})", "rateHz"},
      {R"({"identity": {}, "steps": [{"do": "press"}]})", "button"},
      {R"({"identity": {}, "steps": [{"do": "key"}]})", "key"},
      // Not JSON, or more than one value: the place in the text.
      {R"({"steps": [] "repeat": true})", "not JSON: line 1, column 14: Missing ',' or '}'"},
      {"{\"steps\": []}\n{\"steps\": []}", "not JSON: line 2, column 1"},
      {R"({"steps": []} trailing)", "not JSON: line 1, column 15"},
      {R"({"steps": [], "steps": []})", "not JSON: line 1, column 15: Duplicate key: 'steps'"},
      {(std::string(1000, '[') + std::string(1000, ']')),
       "not JSON: line 1, column 65: nested more than 64 levels deep"},
      {("{\"steps\": " + std::string(1000, '[') + std::string(1000, ']') + "}"), "nested more than 64"},
      // Values of the wrong type, with their place.
      {R"({"repeat": "yes", "steps": []})", "repeat: true or false"},
      {R"({"steps": [{"do": "press", "button": ["upper"]}]})", "steps[0].button: lower, upper, both or none"},
      {R"({"steps": [{"do": "stroke", "points": [[1, 2], [3, 4]], "button": 3}]})", "steps[0].button"},
      {R"({"steps": [{"do": ["wait"]}]})", "steps[0]: a step is an object with \"do\""},
      {R"({"model": {"usb": [5]}, "steps": []})", "model.usb[0]: an object"},
      {R"({"model": {"hid": [{"interface": 0, "collections": [7]}]}, "steps": []})", "model.hid[0].collections[0]"},
      {R"({"model": {"usb": [{"interface": 0}], "bluetooth": 1}, "steps": []})", "model.bluetooth: true or false"},
      {R"({"usbPipe": "no", "steps": []})", "model.usbPipe: true or false"},
      // Unknown keys, with the known ones; a misspelt "steps" says so.
      {R"({"step": []})", "unknown key \"step\" (known: description, model, identity"},
      // Keys and step names are echoed with control characters escaped.
      {"{\"st\\u001b[2Jep\": []}", "unknown key \"st\\x1b[2Jep\""},
      {"{\"steps\": [{\"do\": \"fl\\u001by\"}]}", "unknown step \"fl\\x1by\""},
      {R"({"identity": {}})", "steps: missing"},
      {R"({"steps": [{"do": "wait", "ms": 5, "times": 2}]})", "steps[0]: unknown key \"times\" (known: do, ms)"},
      {R"({"steps": [{"do": "press", "buton": "upper"}]})", "steps[0]: unknown key \"buton\""},
      {R"({"identity": {"maxx": 5}, "steps": []})", "identity: unknown key \"maxx\" (known: maxX,"},
      {R"({"model": {"usb": [{"interface": 0, "alt": 1}]}, "steps": []})", "model.usb[0]: unknown key \"alt\""},
      {R"({"model": {"usb": [{"interface": 0}], "speed": 1}, "steps": []})", "model: unknown key \"speed\""},
  };
  for (const Case& c : cases) {
    // New for each case, so a message left by the case before cannot satisfy the search below.
    std::string error;
    // EXPECT, not ASSERT: one wrong case is reported with its JSON and the rest still run.
    EXPECT_FALSE(Scenario::Parse(c.json, &error).has_value()) << c.json;
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.json << " gave: " << error;
  }
}

TEST(StrokePath, EvenSpeedAlongThePathWithRisingAndFallingPressure) {
  ScenarioStep step;
  step.kind = ScenarioStep::Kind::Stroke;
  // Two legs of 100 units each, 200 in all, so distance along the path is easy to check by hand.
  step.points = {{0, 0}, {100, 0}, {100, 100}};
  step.durationMs = 1000;
  // 5 reports a second for 1000 ms gives the count of 5, with indexes 0 to 4.
  step.rateHz = 5;  // five reports
  step.reportId = 8;
  DeviceInfo info;
  info.maxPressure = 1000;
  const StrokePath path(step, info);
  // The reports read below go up to index 4, so a wrong count ends the test first.
  ASSERT_EQ(path.count(), 5);
  const auto mid = path.ReportAt(2);
  // Coordinates and pressure are 16-bit, low byte first. Report 2 of 0 to 4 is at 2/4 of the 200
  // units, which is 100: the end of the first leg, with y still 0.
  EXPECT_EQ(mid[2] | (mid[3] << 8), 100);  // half the length: the corner
  EXPECT_EQ(mid[4] | (mid[5] << 8), 0);
  EXPECT_EQ(mid[6] | (mid[7] << 8), 1000);  // peak pressure
  EXPECT_EQ(mid[1], 0x81);
  const auto last = path.ReportAt(4);
  // The last report is at 4/4 of the path, exactly on the final point. Dividing by the count of 5
  // instead of by 4 would leave it short of the end.
  EXPECT_EQ(last[4] | (last[5] << 8), 100);
  EXPECT_EQ(last[1], 0x80);  // hovering at the end
}

}  // namespace
