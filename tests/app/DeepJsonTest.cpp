// Every place that reads JSON from outside the program, given a document
// nested far deeper than any of ours: a refusal that names the place, never
// an abort (JsonCpp throws past its stack limit; an unchecked reader recurses
// until the stack is gone).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/JsonSettings.h"
#include "config/QcModels.h"
#include "platform/virtual/Scenario.h"
#include "platform/virtual/SimulationFile.h"
#include "record/HidRecordingReader.h"
#include "store/ResultCodec.h"

namespace {

std::string Nested(int levels, const std::string& open = "[", const std::string& close = "]") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// The crash input: an identity line whose value nests 2,000 arrays deep.
std::string DeepIdentityRecording() {
  return "# ostrelix recording 1\n# ostrelix identity {\"maxX\":32767,\"vendorId\":" + Nested(2000) +
         "}\nR: 0\nN: tablet\nI: 3 256c 006d\n";
}

struct EntryPoint {
  const char* name;
  // The message of the refusal; empty when the text was accepted.
  std::function<std::string(const std::string& text)> refusal;
  std::string text;
  std::string expected;  // a part of the message that gives the place
};

TEST(DeepJson, EveryReaderRefusesDeepNestingWithItsPlace) {
  const std::string deep = Nested(100000);
  const EntryPoint entries[] = {
      {"settings (QC.cfg, cmd.cfg)",
       [](const std::string& text) {
         Json::Value root;
         std::string error;
         return ParseJsonText(text, root, kJsonUtf8Text, &error) ? std::string() : error;
       },
       "{\"OffsetX\": " + deep + "}", "not valid JSON: line 1, column 76: nested more than 64 levels deep"},
      {"golden models", [](const std::string& text) { return ParseQcModels(text, "QcModels.json").error; },
       "{\n  \"version\": 1,\n  \"models\": " + deep + "}", "QcModels.json:3:76: nested more than 64 levels deep"},
      {"scenario",
       [](const std::string& text) {
         std::string error;
         return Scenario::Parse(text, &error) ? std::string() : error;
       },
       "{\"steps\": [], \"model\": " + Nested(5000, "{\"a\":", "}") + "}",
       "not JSON: line 1, column 339: nested more than 64 levels deep"},
      {"simulation file (a scenario)",
       [](const std::string& text) {
         std::string error;
         return ParseSimulation(text, "deep.json", 1.0, &error) ? std::string() : error;
       },
       "{\"steps\": " + deep + "}", "nested more than 64 levels deep"},
      {"recording's identity line",
       [](const std::string& text) {
         std::string error;
         return ParseHidRecording(text, &error) ? std::string() : error;
       },
       DeepIdentityRecording(), "line 2: ostrelix identity: not JSON: column 29: nested more than 4 levels deep"},
      {"recording's serial line",
       [](const std::string& text) {
         std::string error;
         return ParseHidRecording(text, &error) ? std::string() : error;
       },
       "# ostrelix serial " + Nested(3000) + "\n", "line 1: ostrelix serial"},
      {"simulation file (a recording)",
       [](const std::string& text) {
         std::string error;
         return ParseSimulation(text, "deep.hid", 1.0, &error) ? std::string() : error;
       },
       DeepIdentityRecording(), "deep.hid: line 2: ostrelix identity: not JSON: column 29: nested more than 4"},
      {"stored result (fallback file, store)",
       [](const std::string& text) {
         const auto json = ParseJson(text);
         return json ? std::string() : std::string("refused");
       },
       "{\"items\": " + deep + "}", "refused"},
      {"stored result's items",
       [](const std::string& text) { return ItemsFromRowsText(text) ? std::string() : std::string("refused"); }, deep,
       "refused"},
  };
  for (const EntryPoint& entry : entries) {
    SCOPED_TRACE(entry.name);
    const std::string message = entry.refusal(entry.text);
    EXPECT_NE(message.find(entry.expected), std::string::npos) << message;
  }
}

}  // namespace
