/*
 * Exercises SqliteResultStore on real database files, each test in its own temporary folder.
 * Results from MakeResult go in through Put and come back through Query or PendingUploads, after
 * Open has succeeded. MakeResult gives later start times for higher numbers, and the expected
 * orders rely on that. Sql and the raw sqlite3 handles go around the store, to prepare files it
 * did not make or to hold a lock against it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "store/SqliteResultStore.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// Collects the matching results in the order Query hands them over, so comparing the vector also
// checks the order. The default filter sets no bounds and no verdict. A failed query is reported
// but does not end the calling test, because ASSERT macros need a function that returns void.
std::vector<CheckResult> All(SqliteResultStore& store, const ResultFilter& filter = {}) {
  std::vector<CheckResult> results;
  const StoreStatus status = store.Query(filter, [&](const CheckResult& r) {
    results.push_back(r);
    return true;
  });
  EXPECT_TRUE(status.ok()) << status.message;
  return results;
}

// Runs statements over a connection of its own and closes it before returning, so no lock is left
// when the store opens the file. sqlite3_open creates the file if it is absent, which is how the
// tests make databases with a foreign schema.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The "data" folder does not exist beforehand, so Open has to make it. The three results differ in
// verdict, in quoting, newline and non-ASCII text, and in whether they have items and a second
// firmware date.
TEST(SqliteResultStore, KeepsEveryFieldOfAResultAndEachResultOnce) {
  TempFolder folder;
  SqliteResultStore store(folder / "data/results.sqlite");
  ASSERT_TRUE(store.Open().ok());
  std::vector<CheckResult> results = {MakeResult(1), MakeResult(2, Verdict::Fail, "A,\"B\"\n\u00e9"), MakeResult(3)};
  results[2].identity.secondaryFirmwareDate = u"260101";
  results[2].items.clear();
  ASSERT_TRUE(store.Put(results).ok());
  // Again, and with a changed copy: the first one stays.
  CheckResult changed = results[0];
  changed.serial = "other";
  // A result is recognised by its resultId alone: the changed copy keeps the id of results[0], so
  // its serial "other" is ignored. Put still reports success, which lets a caller repeat a batch
  // without checking what was stored before.
  ASSERT_TRUE(store.Put(std::vector{changed, results[1]}).ok());
  EXPECT_EQ(All(store), results);

  // Only the folder's owner may look into it.
  struct stat status {};
  ASSERT_EQ(stat((folder / "data").c_str(), &status), 0);
  // The mask leaves the permission bits and removes the file type that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(SqliteResultStore, NotesWhatWasUploaded) {
  TempFolder folder;
  SqliteResultStore store(folder / "results.sqlite");
  ASSERT_TRUE(store.Open().ok());
  // Stored out of order (3, 1, 2), so that the oldest-first order below cannot come from the order
  // of insertion.
  ASSERT_TRUE(store.Put(std::vector{MakeResult(3), MakeResult(1), MakeResult(2)}).ok());
  // Starts at a value no count can have, so a call that succeeds without writing it would be
  // noticed.
  int64_t count = -1;
  ASSERT_TRUE(store.CountPendingUploads(count).ok());
  EXPECT_EQ(count, 3);
  std::vector<CheckResult> pending;
  ASSERT_TRUE(store.PendingUploads(2, pending).ok());
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0], MakeResult(1));  // oldest first
  EXPECT_EQ(pending[1], MakeResult(2));
  // An id the store does not hold is not an error, and the two known ids in the same call are
  // still marked.
  ASSERT_TRUE(store.MarkUploaded({pending[0].resultId, pending[1].resultId, "no-such-id"}).ok());
  // The vector still holds two results from the call before. Ending up with one shows that
  // PendingUploads replaces its contents and does not append.
  ASSERT_TRUE(store.PendingUploads(10, pending).ok());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].resultId, MakeResult(3).resultId);
  ASSERT_TRUE(store.CountPendingUploads(count).ok());
  EXPECT_EQ(count, 1);
}

TEST(SqliteResultStore, FiltersBySinceUntilAndVerdict) {
  TempFolder folder;
  SqliteResultStore store(folder / "results.sqlite");
  ASSERT_TRUE(store.Open().ok());
  ASSERT_TRUE(store
                  .Put(std::vector{MakeResult(1), MakeResult(2, Verdict::Fail), MakeResult(3),
                                   MakeResult(4, Verdict::Error), MakeResult(5, Verdict::Aborted)})
                  .ok());
  // The start of SN2 is the boundary for the time cases. The lower bound includes it and the upper
  // bound does not: {second, second + 1} finds SN2 alone, while an upper bound of exactly second
  // stops at SN1. Adjacent ranges therefore share no result.
  const int64_t second = MakeResult(2).startUtcMs;
  struct Case {
    const char* name;
    // The initializers below fill it in the order since, until, verdict. A nullopt leaves that
    // condition out, and those that are set must all hold.
    ResultFilter filter;
    std::vector<std::string> serials;
  };
  const Case cases[] = {
      {"everything", {}, {"SN1", "SN2", "SN3", "SN4", "SN5"}},
      {"since the second's start", {second, std::nullopt, std::nullopt}, {"SN2", "SN3", "SN4", "SN5"}},
      {"since a millisecond after it", {second + 1, std::nullopt, std::nullopt}, {"SN3", "SN4", "SN5"}},
      {"until the second's start", {std::nullopt, second, std::nullopt}, {"SN1"}},
      {"until a millisecond after it", {std::nullopt, second + 1, std::nullopt}, {"SN1", "SN2"}},
      {"the second alone", {second, second + 1, std::nullopt}, {"SN2"}},
      {"passes", {std::nullopt, std::nullopt, Verdict::Pass}, {"SN1", "SN3"}},
      {"failures since the first", {MakeResult(1).startUtcMs, std::nullopt, Verdict::Fail}, {"SN2"}},
      {"errors", {std::nullopt, std::nullopt, Verdict::Error}, {"SN4"}},
      {"aborted until the end", {std::nullopt, MakeResult(6).startUtcMs, Verdict::Aborted}, {"SN5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> serials;
    for (const CheckResult& r : All(store, c.filter)) serials.push_back(r.serial);
    EXPECT_EQ(serials, c.serials);
  }
}

TEST(SqliteResultStore, OpeningTellsWhatIsWrongWithTheFile) {
  TempFolder folder;
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    // Called in the loop just before the store is opened, so each file is made only when its case
    // runs. The lambdas capture the folder by reference, which works because it outlives the
    // vector.
    std::function<std::string()> prepare;  // returns the path to open
    StoreStatus::Code code;
    const char* says;
  };
  std::vector<Case> cases = {
      {"a new file", [&] { return folder / "new/results.sqlite"; }, StoreStatus::Code::Ok, ""},
      {"an empty file",
       [&] {
         WriteFile(folder / "empty.sqlite", "");
         return folder / "empty.sqlite";
       },
       StoreStatus::Code::Ok, ""},
      {"not a database",
       [&] {
         WriteFile(folder / "text.sqlite", std::string(8192, 'x'));
         return folder / "text.sqlite";
       },
       StoreStatus::Code::Corrupt, "cannot read it: file is not a database"},
      {"a later schema",
       [&] {
         // Only the version number is higher than the 2 the program knows. That is enough for a
         // refusal, whatever tables the file holds.
         Sql(folder / "later.sqlite", "CREATE TABLE t (x); PRAGMA user_version = 3;");
         return folder / "later.sqlite";
       },
       StoreStatus::Code::Refused, "written by a later version of the program (schema 3, this one knows 2)"},
      {"its folder cannot be made",
       [&] {
         WriteFile(folder / "plain-file", "x");
         // A regular file stands where the path needs a folder, so creating the folder fails for
         // root too.
         return folder / "plain-file/results.sqlite";
       },
       StoreStatus::Code::ReadOnly, "cannot make its folder"},
  };
  if (!root) {  // root writes read-only files all the same
    cases.push_back({"a read-only file",
                     [&] {
                       Sql(folder / "ro.sqlite", "CREATE TABLE t (x);");
                       // The permission is taken away after the table is made, since Sql itself
                       // has to write to the file.
                       chmod((folder / "ro.sqlite").c_str(), 0444);
                       return folder / "ro.sqlite";
                     },
                     StoreStatus::Code::ReadOnly, "the file may not be written"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.prepare();
    SqliteResultStore store(path, 100);
    const StoreStatus status = store.Open();
    EXPECT_EQ(static_cast<int>(status.code), static_cast<int>(c.code)) << status.message;
    EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
    if (!status.ok()) {
      // Position 0 means the message must begin with the store's path, so an operator can tell
      // which file is meant.
      EXPECT_EQ(status.message.find("results store " + path + ": "), 0u) << status.message;
      EXPECT_FALSE(store.isOpen());
    } else {
      // A status of Ok is not enough: storing a result shows that the new or empty file was given
      // its table.
      EXPECT_TRUE(store.Put(std::vector{MakeResult(1)}).ok());
    }
  }
}

// A result that no outcome ended (a mistake of the caller) fails its whole
// batch with a message; it is never dropped silently with the others kept.
TEST(SqliteResultStore, AResultWithoutAnOutcomeFailsItsBatch) {
  TempFolder folder;
  SqliteResultStore store(folder / "results.sqlite");
  ASSERT_TRUE(store.Open().ok());
  for (const Verdict verdict : {Verdict::None, Verdict::InProgress}) {
    SCOPED_TRACE(VerdictName(verdict));
    CheckResult unfinished = MakeResult(2);
    unfinished.verdict = verdict;
    // The good result comes first, so a batch that was only partly undone would leave one row for
    // the check below to find. Both rounds use the same store, so the second also needs the first
    // to have left nothing behind.
    const StoreStatus status = store.Put(std::vector{MakeResult(1), unfinished});
    EXPECT_EQ(status.code, StoreStatus::Code::Failed) << status.message;
    EXPECT_NE(status.message.find("cannot store result " + unfinished.resultId), std::string::npos) << status.message;
    EXPECT_TRUE(All(store).empty());
  }
  EXPECT_TRUE(store.Put(std::vector{MakeResult(1)}).ok());  // the transaction was rolled back, not left open
  EXPECT_EQ(All(store).size(), 1u);
}

TEST(SqliteResultStore, ALockHeldByAnotherProgramIsBusyNotLost) {
  TempFolder folder;
  const std::string path = folder / "results.sqlite";
  SqliteResultStore store(path, 50);
  ASSERT_TRUE(store.Open().ok());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // EXCLUSIVE takes the lock at once. A plain BEGIN waits for the first read or write, and Put
  // would then succeed. SQLite locks apply between connections, so a second handle in this process
  // stands in for another program.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const StoreStatus busy = store.Put(std::vector{MakeResult(1)});
  EXPECT_EQ(busy.code, StoreStatus::Code::Busy) << busy.message;
  EXPECT_NE(busy.message.find("another program holds it locked"), std::string::npos) << busy.message;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The same result is put again once the lock is gone. Busy means that nothing was stored and the
  // caller may simply retry, and the count of one confirms it.
  EXPECT_TRUE(store.Put(std::vector{MakeResult(1)}).ok());
  EXPECT_EQ(All(store).size(), 1u);
}

TEST(SqliteResultStore, ReadOnlyOpeningNeitherCreatesNorMigrates) {
  TempFolder folder;
  SqliteResultStore missing(folder / "none.sqlite");
  EXPECT_FALSE(missing.Open(SqliteResultStore::Mode::ReadOnly).ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "none.sqlite"));
  // A readable database with an unrelated table, whose schema version is still SQLite's default of
  // 0. Opened read-only it is refused, because there is no results table to read.
  Sql(folder / "old.sqlite", "CREATE TABLE t (x);");
  SqliteResultStore old(folder / "old.sqlite");
  const StoreStatus status = old.Open(SqliteResultStore::Mode::ReadOnly);
  EXPECT_EQ(status.code, StoreStatus::Code::Refused);
  EXPECT_NE(status.message.find("holds no results table"), std::string::npos) << status.message;
}

}  // namespace
