// The fleet's server for real: a throw-away PostgreSQL cluster made and run
// by tests/support/pg-test-cluster for this test program, on a Unix socket in
// a temporary folder, with a password the client takes from a password file.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "store/PostgresResultStore.h"
#include "store/ResultRecorder.h"
#include "store/SqliteResultStore.h"
#include "tests/store/StoreTestSupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One cluster for the whole test program; a database per test.
class Cluster {
 public:
  static Cluster& Get() {
    static Cluster cluster;
    return cluster;
  }
  bool ok() const { return m_ok; }
  const std::string& folder() const { return m_folder; }
  void Command(const char* what) { ASSERT_EQ(Run({kScript, what, m_folder}), 0) << what; }

  std::string Connection(const std::string& db) const {
    return "host=" + m_folder + " dbname=" + db + " user=ostrelix";
  }

  // A fresh database; its connection string.
  std::string NewDatabase() {
    const std::string name = "t" + std::to_string(++m_databases);
    Sql("postgres", "CREATE DATABASE " + name);
    return name;
  }

  // Runs SQL as the test's own client; the first value of the last result.
  std::string Sql(const std::string& db, const std::string& sql) {
    PGconn* conn = PQconnectdb(Connection(db).c_str());
    std::string value;
    if (PQstatus(conn) != CONNECTION_OK) {
      ADD_FAILURE() << PQerrorMessage(conn);
    } else {
      PGresult* r = PQexec(conn, sql.c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
      } else if (PQntuples(r) > 0) {
        value = PQgetvalue(r, 0, 0);
      }
      PQclear(r);
    }
    PQfinish(conn);
    return value;
  }

 private:
  static constexpr const char* kScript = OSTRELIX_SOURCE_DIR "/tests/support/pg-test-cluster";

  Cluster() {
    std::string pattern = "/tmp/ostrelix-pg-XXXXXX";  // short: the socket's path is limited
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_folder = pattern;
    if (Run({kScript, "init", m_folder}) != 0 || Run({kScript, "start", m_folder}) != 0) return;
    // The password reaches the client only through the standard password file.
    m_passFile = m_folder + ".pgpass";
    std::string password = ReadFile(m_folder + "/password");
    password.erase(password.find_last_not_of('\n') + 1);
    WriteFile(m_passFile, m_folder + ":5432:*:ostrelix:" + password + "\n");
    std::filesystem::permissions(m_passFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    setenv("PGPASSFILE", m_passFile.c_str(), 1);
    m_ok = true;
  }
  ~Cluster() {
    if (!m_folder.empty()) {
      Run({kScript, "stop", m_folder});
      std::error_code ignored;
      std::filesystem::remove_all(m_folder, ignored);
      std::filesystem::remove(m_passFile, ignored);
    }
  }

  std::string m_folder;
  std::string m_passFile;
  int m_databases = 0;
  bool m_ok = false;
};

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.ok()) << "the test cluster did not start (see " << cluster.folder() << "/server.log)";
    db = cluster.NewDatabase();
  }
  int64_t Rows() { return std::stoll(cluster.Sql(db, "SELECT count(*) FROM ostrelix_results")); }
  int64_t DistinctIds() {
    return std::stoll(cluster.Sql(db, "SELECT count(DISTINCT result_id) FROM ostrelix_results"));
  }

  ResultRecorder::Options Options(const TempFolder& folder) {
    ResultRecorder::Options options;
    options.databasePath = folder / "results.sqlite";
    options.fallbackPath = folder / "unstored.jsonl";
    options.server = cluster.Connection(db);
    options.retryDelay = 50ms;
    options.maxRetryDelay = 200ms;
    options.serverTimeout = 5s;
    return options;
  }

  Cluster& cluster = Cluster::Get();
  std::string db;
};

class Messages {
 public:
  ResultRecorder::MessageSink Sink() {
    return [this](const std::string& m) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(m);
    };
  }
  bool Contains(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    for (const std::string& line : m_lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const std::string& line : m_lines) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(PostgresTest, StoresEveryFieldOnceByResultId) {
  PostgresResultStore server(cluster.Connection(db), 5s);
  const std::vector<CheckResult> results = {MakeResult(1), MakeResult(2, Verdict::Fail, "A,\"B\""), MakeResult(3)};
  StoreStatus status = server.Put(results);
  ASSERT_TRUE(status.ok()) << status.message;
  status = server.Put(std::vector{results[1], results[2]});  // an upload repeated
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(Rows(), 3);
  const std::string id = results[1].resultId;
  EXPECT_EQ(cluster.Sql(db, "SELECT serial FROM ostrelix_results WHERE result_id = '" + id + "'"), "A,\"B\"");
  EXPECT_EQ(cluster.Sql(db, "SELECT verdict || ' ' || failed FROM ostrelix_results WHERE result_id = '" + id + "'"),
            "FAIL express key 3");
  EXPECT_EQ(cluster.Sql(db, "SELECT items->1->>'figure' FROM ostrelix_results WHERE result_id = '" + id + "'"),
            "never pressed");
  EXPECT_EQ(cluster.Sql(db,
                        "SELECT to_char(started_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS') FROM "
                        "ostrelix_results WHERE result_id = '" +
                            id + "'"),
            "2026-05-28 20:28:40.000");
  EXPECT_EQ(cluster.Sql(db, "SELECT interval_p99_ns FROM ostrelix_results WHERE result_id = '" + id + "'"), "4400000");
  EXPECT_EQ(cluster.Sql(db, "SELECT version FROM ostrelix_schema"), "1");
}

TEST_F(PostgresTest, PasswordsComeOnlyFromThePasswordFile) {
  struct Case {
    const char* name;
    std::string connection;
    StoreStatus::Code code;
    const char* says;
  };
  const std::string base = cluster.Connection(db);
  const Case cases[] = {
      {"a password in the string is refused", base + " password=Hunter2secret", StoreStatus::Code::Refused,
       "ResultServer holds a password; it is not used"},
      {"also in an address", "postgresql://ostrelix:Hunter2secret@localhost/" + db, StoreStatus::Code::Refused,
       "holds a password"},
      {"a string that does not parse", "host=" + cluster.folder() + " Hunter2secret", StoreStatus::Code::Refused,
       "not a valid PostgreSQL connection string"},
      {"a user without a line in the password file", "host=" + cluster.folder() + " dbname=" + db + " user=nobody_here",
       StoreStatus::Code::Refused, "the server asks for a password; put it in the PostgreSQL password file"},
      {"the password file's password", base, StoreStatus::Code::Ok, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostgresResultStore server(c.connection, 5s);
    const StoreStatus status = server.Put(std::vector{MakeResult(1)});
    EXPECT_EQ(static_cast<int>(status.code), static_cast<int>(c.code)) << status.message;
    EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
    EXPECT_EQ(status.message.find("Hunter2secret"), std::string::npos) << status.message;
    EXPECT_EQ(server.Describe().find("Hunter2secret"), std::string::npos);
  }
}

TEST_F(PostgresTest, ServerDownDuringThreeChecksThenUpGivesThreeRowsOnceEach) {
  TempFolder folder;
  Messages messages;
  cluster.Command("stop");
  {
    ResultRecorder recorder(Options(folder), messages.Sink());
    for (int i = 1; i <= 3; ++i) recorder.Record(MakeResult(i));
    ASSERT_TRUE(WaitFor([&] { return messages.Contains("results wait on this station"); })) << messages.All();
    EXPECT_TRUE(messages.Contains("PostgreSQL server " + cluster.folder() + "/" + db)) << messages.All();
    EXPECT_EQ(recorder.waitingForUpload(), 3);
    std::this_thread::sleep_for(300ms);  // a few retries while it is down
    cluster.Command("start");
    ASSERT_TRUE(recorder.WaitUntilSettled(30s)) << messages.All();
    EXPECT_EQ(recorder.waitingForUpload(), 0);
    EXPECT_TRUE(messages.Contains("uploading again")) << messages.All();
  }
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(DistinctIds(), 3);
  EXPECT_EQ(cluster.Sql(db, "SELECT string_agg(serial, ',' ORDER BY serial) FROM ostrelix_results"), "SN1,SN2,SN3");
}

// The upload waits on a lock the test holds; the server restarts under it.
TEST_F(PostgresTest, ServerRestartedMidUploadLosesAndDoublesNothing) {
  PostgresResultStore setup(cluster.Connection(db), 5s);
  ASSERT_TRUE(setup.Put(std::vector{MakeResult(100)}).ok());
  PGconn* locker = PQconnectdb(cluster.Connection(db).c_str());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
  PQclear(PQexec(locker, "BEGIN; LOCK TABLE ostrelix_results IN ACCESS EXCLUSIVE MODE"));

  TempFolder folder;
  Messages messages;
  ResultRecorder recorder(Options(folder), messages.Sink());
  for (int i = 1; i <= 3; ++i) recorder.Record(MakeResult(i));
  ASSERT_TRUE(WaitFor([&] {
    return cluster.Sql("postgres",
                       "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'ostrelix' AND "
                       "wait_event_type = 'Lock'") == "1";
  }));
  EXPECT_EQ(recorder.waitingForUpload(), 3);
  cluster.Command("restart");
  PQfinish(locker);
  ASSERT_TRUE(recorder.WaitUntilSettled(30s)) << messages.All();
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(DistinctIds(), 4);
}

// A server that answers too slowly: the upload gives up after the timeout,
// the station carries on, and the results arrive once the server answers.
TEST_F(PostgresTest, ASlowServerDelaysTheUploadOnly) {
  PostgresResultStore setup(cluster.Connection(db), 5s);
  ASSERT_TRUE(setup.Put(std::vector{MakeResult(100)}).ok());
  PGconn* locker = PQconnectdb(cluster.Connection(db).c_str());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
  PQclear(PQexec(locker, "BEGIN; LOCK TABLE ostrelix_results IN ACCESS EXCLUSIVE MODE"));

  TempFolder folder;
  Messages messages;
  ResultRecorder::Options options = Options(folder);
  options.serverTimeout = 300ms;
  ResultRecorder recorder(options, messages.Sink());
  recorder.Record(MakeResult(1));
  recorder.Record(MakeResult(2));
  ASSERT_TRUE(WaitFor([&] { return messages.Contains("no answer within"); })) << messages.All();
  // Storing on the station is not held up by the server.
  recorder.Record(MakeResult(3));
  ASSERT_TRUE(WaitFor([&] { return recorder.waitingToStore() == 0; }));
  EXPECT_EQ(recorder.waitingForUpload(), 3);
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
  ASSERT_TRUE(recorder.WaitUntilSettled(30s)) << messages.All();
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(DistinctIds(), 4);
}

// Stopping the station while an upload hangs on the server ends at once.
TEST_F(PostgresTest, StopCutsOffAHangingUpload) {
  PostgresResultStore setup(cluster.Connection(db), 5s);
  ASSERT_TRUE(setup.Put(std::vector{MakeResult(100)}).ok());
  PGconn* locker = PQconnectdb(cluster.Connection(db).c_str());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
  PQclear(PQexec(locker, "BEGIN; LOCK TABLE ostrelix_results IN ACCESS EXCLUSIVE MODE"));
  TempFolder folder;
  Messages messages;
  ResultRecorder::Options options = Options(folder);
  options.serverTimeout = 60s;
  auto recorder = std::make_unique<ResultRecorder>(options, messages.Sink());
  recorder->Record(MakeResult(1));
  ASSERT_TRUE(WaitFor([&] {
    return cluster.Sql("postgres",
                       "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'ostrelix' AND "
                       "wait_event_type = 'Lock'") == "1";
  }));
  const auto before = std::chrono::steady_clock::now();
  recorder.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
  // Stored on the station, still to upload at the next start.
  SqliteResultStore local(options.databasePath);
  ASSERT_TRUE(local.Open().ok());
  int64_t pending = 0;
  ASSERT_TRUE(local.CountPendingUploads(pending).ok());
  EXPECT_EQ(pending, 1);
}

}  // namespace
