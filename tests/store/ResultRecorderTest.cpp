#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "store/ResultRecorder.h"
#include "store/SqliteResultStore.h"
#include "tests/store/StoreTestSupport.h"

namespace {

using namespace std::chrono_literals;

class Messages {
 public:
  ResultRecorder::MessageSink Sink() {
    return [this](const std::string& m) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(m);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> StoredIds(const std::string& path) {
  SqliteResultStore store(path);
  std::vector<std::string> ids;
  if (!store.Open(SqliteResultStore::Mode::ReadOnly).ok()) return ids;
  store.Query({}, [&](const CheckResult& r) {
    ids.push_back(r.resultId);
    return true;
  });
  return ids;
}

ResultRecorder::Options Quick(const TempFolder& folder) {
  ResultRecorder::Options options;
  options.databasePath = folder / "data/results.sqlite";
  options.fallbackPath = folder / "state/unstored-results.jsonl";
  options.retryDelay = 20ms;
  options.maxRetryDelay = 100ms;
  options.busyTimeoutMs = 50;
  return options;
}

TEST(ResultRecorder, StoresInTheBackground) {
  TempFolder folder;
  Messages messages;
  ResultRecorder recorder(Quick(folder), messages.Sink());
  EXPECT_FALSE(recorder.serverConfigured());
  for (int i = 1; i <= 3; ++i) recorder.Record(MakeResult(i));
  ASSERT_TRUE(recorder.WaitUntilSettled(10s));
  EXPECT_EQ(recorder.waitingToStore(), 0);
  EXPECT_EQ(recorder.waitingForUpload(), 0);
  EXPECT_EQ(StoredIds(folder / "data/results.sqlite"),
            (std::vector{MakeResult(1).resultId, MakeResult(2).resultId, MakeResult(3).resultId}));
  EXPECT_TRUE(messages.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(folder / "state/unstored-results.jsonl"));
}

// A store that cannot be written: a clear message, the results kept in memory
// and in the fallback file; once the fault is gone, all of them in the store,
// once each, and the fallback file gone.
TEST(ResultRecorder, AStoreThatCannotBeWrittenLosesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& database)> breakIt;
    std::function<void(const std::string& database)> mendIt;
    const char* says;
  };
  sqlite3* locker = nullptr;
  std::vector<Case> cases = {
      {"locked by another program",
       [&](const std::string& db) {
         SqliteResultStore make(db);
         ASSERT_TRUE(make.Open().ok());
         ASSERT_EQ(sqlite3_open(db.c_str(), &locker), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
       },
       [&](const std::string&) {
         sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(locker);
       },
       "another program holds it locked"},
      {"not a database", [](const std::string& db) { WriteFile(db, std::string(4096, '#')); },
       [](const std::string& db) { std::filesystem::remove(db); }, "file is not a database"},
      {"its folder cannot be made",
       [](const std::string& db) { WriteFile(ParentFolderOf(db), "a file where the folder should be"); },
       [](const std::string& db) { std::filesystem::remove(ParentFolderOf(db)); }, "cannot make its folder"},
  };
  if (geteuid() != 0) {  // root writes read-only files all the same
    cases.push_back({"read-only",
                     [](const std::string& db) {
                       SqliteResultStore make(db);
                       ASSERT_TRUE(make.Open().ok());
                       make.Close();
                       chmod(db.c_str(), 0444);
                     },
                     [](const std::string& db) { chmod(db.c_str(), 0644); }, "may not be written"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ResultRecorder::Options options = Quick(folder);
    c.breakIt(options.databasePath);
    Messages messages;
    ResultRecorder recorder(options, messages.Sink());
    for (int i = 1; i <= 3; ++i) recorder.Record(MakeResult(i));
    ASSERT_TRUE(WaitFor([&] { return ReadFallback(options.fallbackPath).size() == 3; }));
    EXPECT_EQ(recorder.waitingToStore(), 3);
    ASSERT_FALSE(messages.lines().empty());
    const std::string said = messages.lines().front();
    EXPECT_NE(said.find("results store " + options.databasePath), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find("kept in memory and in " + options.fallbackPath), std::string::npos) << said;
    EXPECT_EQ(ReadFallback(options.fallbackPath), (std::vector{MakeResult(1), MakeResult(2), MakeResult(3)}));
    // Retries do not repeat the message nor the fallback file's lines.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(messages.lines().size(), 1u);
    EXPECT_EQ(ReadFallback(options.fallbackPath).size(), 3u);

    c.mendIt(options.databasePath);
    recorder.Record(MakeResult(4));
    ASSERT_TRUE(recorder.WaitUntilSettled(10s));
    EXPECT_EQ(StoredIds(options.databasePath), (std::vector{MakeResult(1).resultId, MakeResult(2).resultId,
                                                            MakeResult(3).resultId, MakeResult(4).resultId}));
    EXPECT_FALSE(std::filesystem::exists(options.fallbackPath));
    EXPECT_NE(messages.lines().back().find("results are stored again"), std::string::npos);
  }
}

TEST(ResultRecorder, TakesTheFallbackFileOfAnEarlierRunAndSetsAsideWhatItCannotRead) {
  TempFolder folder;
  const ResultRecorder::Options options = Quick(folder);
  WriteFile(options.fallbackPath, CompactJson(ResultToJson(MakeResult(1))) + "\n{\"resultId\": 5}\n" +
                                      CompactJson(ResultToJson(MakeResult(2))) + "\n" +
                                      CompactJson(ResultToJson(MakeResult(3))).substr(0, 40));  // cut off
  Messages messages;
  ResultRecorder recorder(options, messages.Sink());
  ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(options.fallbackPath); }));
  EXPECT_EQ(StoredIds(options.databasePath), (std::vector{MakeResult(1).resultId, MakeResult(2).resultId}));
  EXPECT_TRUE(std::filesystem::exists(options.fallbackPath + ".unreadable"));
  ASSERT_EQ(messages.lines().size(), 1u);
  EXPECT_EQ(messages.lines()[0], "2 lines of " + options.fallbackPath + " could not be read; the file is kept as " +
                                     options.fallbackPath + ".unreadable");
}

TEST(ResultRecorder, AResultAfterStopGoesToTheFallbackFile) {
  TempFolder folder;
  const ResultRecorder::Options options = Quick(folder);
  Messages messages;
  ResultRecorder recorder(options, messages.Sink());
  recorder.Record(MakeResult(1));
  recorder.Stop();
  EXPECT_EQ(StoredIds(options.databasePath), std::vector{MakeResult(1).resultId});  // Stop stores what was queued
  recorder.Record(MakeResult(2));
  EXPECT_EQ(ReadFallback(options.fallbackPath), std::vector{MakeResult(2)});
  recorder.Stop();
}

}  // namespace
