// Results that could be kept nowhere, at the end of a run: told, and saved
// where the operator says.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <QTemporaryDir>
#include <deque>
#include <sstream>

#include "app/Trace.h"
#include "app/UnkeptResults.h"
#include "store/ResultRecorder.h"
#include "tests/store/StoreTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Answers from a script; remembers what it was asked and told.
class ScriptedPrompt final : public IUnkeptResultsPrompt {
 public:
  std::deque<bool> answers;     // to AskToSave
  std::deque<QString> folders;  // to ChooseFolder
  std::vector<QString> asked;
  std::vector<QString> told;

  bool AskToSave(const QString& text) override {
    asked.push_back(text);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QString ChooseFolder() override {
    if (folders.empty()) return {};
    const QString folder = folders.front();
    folders.pop_front();
    return folder;
  }
  void Tell(const QString& text) override { told.push_back(text); }
};

// A recorder that stopped holding two results it could keep nowhere.
std::unique_ptr<ResultRecorder> RecorderWithTwoUnkept(const TempFolder& folder, std::string& fallback) {
  ResultRecorder::Options options;
  options.databasePath = folder / "data/results.sqlite";
  options.fallbackPath = fallback = folder / "state/unstored-results.jsonl";
  options.retryDelay = 20ms;
  WriteFile(folder / "data", "not a folder");
  WriteFile(folder / "state", "not a folder");
  auto recorder = std::make_unique<ResultRecorder>(options, nullptr);
  recorder->Record(MakeResult(1));
  recorder->Record(MakeResult(2));
  recorder->Stop();  // its last pass finds neither the store nor the fallback file
  EXPECT_EQ(recorder->unkeptCount(), 2u);
  return recorder;
}

Json::Value LastTraceEvent(const std::string& path) {
  std::istringstream lines(ReadFile(path));
  std::string line;
  std::string last;
  while (std::getline(lines, line)) {
    if (line.find("\"unkeptResults\"") != std::string::npos) last = line;
  }
  Json::Value event;
  std::istringstream in(last);
  std::string errors;
  Json::parseFromStream(Json::CharReaderBuilder(), in, &event, &errors);
  return event;
}

TEST(UnkeptResults, AreToldAndSavedWhereTheOperatorSays) {
  struct Case {
    const char* name;
    bool person;
    std::deque<bool> answers;
    std::vector<std::string> folders;  // relative to the test's folder; "" cancels
    std::size_t left;
    std::size_t questions;
  };
  const Case cases[] = {
      {"unattended: told only", false, {}, {}, 2, 0},
      {"discarded", true, {false}, {}, 2, 1},
      {"saved", true, {true}, {"chosen"}, 0, 1},
      {"a folder that cannot be written, a cancelled dialog, then a good one",
       true,
       {true, true, true},
       {"no-such-folder", "", "chosen"},
       0,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string fallback;
    const auto recorder = RecorderWithTwoUnkept(folder, fallback);
    std::filesystem::create_directories(folder / "chosen");
    ScriptedPrompt prompt;
    prompt.answers = c.answers;
    for (const std::string& f : c.folders)
      prompt.folders.push_back(f.empty() ? QString() : QString::fromStdString(folder / f));
    Trace trace(folder / "trace.jsonl");
    std::vector<std::string> log;
    const std::size_t left = TellUnkeptResults(*recorder, fallback, c.person ? &prompt : nullptr, &trace,
                                               [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(recorder->unkeptCount(), c.left);
    ASSERT_EQ(prompt.asked.size(), c.questions);
    const std::string what =
        "2 results of this run could not be stored anywhere: neither the results store nor " + fallback + " took them";
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Results: " + what);
    if (c.questions > 0) {
      EXPECT_EQ(prompt.asked[0].toStdString(), what + ".\n\nSave them to a folder of your choice?");
    }
    if (c.questions == 3) {
      // The folder that failed is named in the next question.
      EXPECT_TRUE(prompt.asked[1].startsWith("They could not be saved: " +
                                             QString::fromStdString(folder / "no-such-folder/unstored-results-")))
          << prompt.asked[1].toStdString();
    }
    const Json::Value event = LastTraceEvent(folder / "trace.jsonl");
    EXPECT_EQ(event["count"].asUInt64(), 2u);
    EXPECT_EQ(event["left"].asUInt64(), c.left);
    if (c.left == 0) {
      const std::string saved = event["savedTo"].asString();
      EXPECT_TRUE(saved.starts_with(folder / "chosen/unstored-results-")) << saved;
      EXPECT_EQ(ReadFallback(saved), (std::vector{MakeResult(1), MakeResult(2)}));
      ASSERT_EQ(prompt.told.size(), 1u);
      EXPECT_TRUE(prompt.told[0].startsWith(QString::fromStdString("2 results saved to " + saved)))
          << prompt.told[0].toStdString();
    } else {
      EXPECT_EQ(event["savedTo"].asString(), "");
      EXPECT_EQ(log.back(), "Results: 2 results are lost");
    }
  }
}

}  // namespace
