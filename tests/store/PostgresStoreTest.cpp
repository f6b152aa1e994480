// The fleet's server for real: a throw-away PostgreSQL cluster made and run
// by tests/support/pg-test-cluster for this test program, on a Unix socket in
// a temporary folder, with a password the client takes from a password file.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "store/PostgresResultStore.h"
#include "store/ResultColumns.h"
#include "store/ResultExport.h"
#include "store/ResultRecorder.h"
#include "store/ServerCheck.h"
#include "store/SqliteResultStore.h"
#include "store/UtcTime.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/PgTestCluster.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

using Cluster = PgTestCluster;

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
  // The server's table has the column table's columns (by name: a table
  // brought up from version 1 has the newer ones at its end), of their types,
  // NOT NULL, and the server's own received_utc.
  void ExpectColumnsOfTheTable(const std::string& database) {
    for (const ResultColumn& c : ResultColumns()) {
      EXPECT_EQ(cluster.Sql(database, std::string("SELECT (format_type(atttypid, atttypmod) = '") + c.postgresType +
                                          "'::regtype::text) || ' ' || attnotnull FROM pg_attribute WHERE attrelid = "
                                          "'ostrelix_results'::regclass AND attname = '" +
                                          c.name + "'"),
                "true true")
          << c.name;
    }
    EXPECT_EQ(cluster.Sql(database,
                          "SELECT count(*) FROM pg_attribute WHERE attrelid = 'ostrelix_results'::regclass AND "
                          "attnum > 0 AND NOT attisdropped"),
              std::to_string(ResultColumns().size() + 1));
  }

  ResultRecorder::Options Options(const TempFolder& folder) {
    ResultRecorder::Options options;
    options.databasePath = folder / "results.sqlite";
    options.fallbackPath = folder / "unstored.jsonl";
    options.server = cluster.Connection(db);
    options.uploadSimulated = true;  // MakeResult's results are replays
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
  EXPECT_EQ(cluster.Sql(db,
                        "SELECT concat_ws(' ', serial_pending, source, source_file, program_version, held_max_ns, "
                        "unclear_episodes, golden_model::jsonb->>'rdCode') FROM ostrelix_results WHERE result_id = '" +
                            id + "'"),
            "t replay demo-250hz.hid 1.4.0 117800000 1 V1k2");
  EXPECT_EQ(cluster.Sql(db, "SELECT version FROM ostrelix_schema"), "2");
  ExpectColumnsOfTheTable(db);
}

// The fleet's tables as version 1 of the program made them, kept here as
// they were (not made from the column table), and a row it inserted.
constexpr const char* kVersion1Tables = R"(
  CREATE TABLE IF NOT EXISTS ostrelix_schema (version integer NOT NULL);
  CREATE TABLE IF NOT EXISTS ostrelix_results (
    result_id text PRIMARY KEY,
    station text NOT NULL,
    account text NOT NULL,
    serial text NOT NULL,
    started_utc timestamptz NOT NULL,
    ended_utc timestamptz NOT NULL,
    verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL')),
    failed text NOT NULL,
    rd_code text NOT NULL,
    oem_code text NOT NULL,
    firmware_date text NOT NULL,
    secondary_firmware_date text NOT NULL,
    vendor_id bigint NOT NULL,
    product_id bigint NOT NULL,
    max_x bigint NOT NULL,
    max_y bigint NOT NULL,
    max_pressure integer NOT NULL,
    lpi integer NOT NULL,
    pen_button_count integer NOT NULL,
    express_key_count integer NOT NULL,
    soft_key_count integer NOT NULL,
    param_byte_13 integer NOT NULL,
    param_byte_14 integer NOT NULL,
    param_byte_15 integer NOT NULL,
    report_kind bigint NOT NULL,
    intervals bigint NOT NULL,
    interval_min_ns bigint NOT NULL,
    interval_median_ns bigint NOT NULL,
    interval_p99_ns bigint NOT NULL,
    interval_max_ns bigint NOT NULL,
    jitter_ns double precision NOT NULL,
    gaps bigint NOT NULL,
    rate_hz double precision NOT NULL,
    items jsonb NOT NULL,
    received_utc timestamptz NOT NULL DEFAULT now());
  CREATE INDEX IF NOT EXISTS ostrelix_results_by_start ON ostrelix_results (started_utc);
  INSERT INTO ostrelix_schema (version) VALUES (1);
  INSERT INTO ostrelix_results (result_id, station, account, serial, started_utc, ended_utc, verdict, failed,
    rd_code, oem_code, firmware_date, secondary_firmware_date, vendor_id, product_id, max_x, max_y, max_pressure,
    lpi, pen_button_count, express_key_count, soft_key_count, param_byte_13, param_byte_14, param_byte_15,
    report_kind, intervals, interval_min_ns, interval_median_ns, interval_p99_ns, interval_max_ns, jitter_ns, gaps,
    rate_hz, items) VALUES ('v1-b', 'line-3', 'qc', 'SN-B', '2026-05-28T09:00:00.000Z', '2026-05-28T09:01:00.000Z',
    'FAIL', 'express key 3', 'V1k2', 'OX01', '261201', '', 9580, 109, 50800, 31750, 8191, 5080, 2, 8, 0, 0, 7, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, '[{"name": "express key 3", "state": "fail", "figure": "never pressed"}]')
  ON CONFLICT (result_id) DO NOTHING;)";

// A server whose tables version 1 made: the first upload brings them up to
// date (new columns, the rows they had given their values for old rows, the
// new outcomes allowed) and then stores every field.
TEST_F(PostgresTest, Version1TablesAreBroughtUpToDateAtTheFirstUpload) {
  cluster.Sql(db, kVersion1Tables);
  PostgresResultStore server(cluster.Connection(db), 5s);
  const std::vector<CheckResult> results = {MakeResult(1, Verdict::Error), MakeResult(2, Verdict::Aborted)};
  const StoreStatus status = server.Put(results);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(cluster.Sql(db, "SELECT string_agg(version::text, ',') FROM ostrelix_schema"), "2");
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(cluster.Sql(db,
                        "SELECT concat_ws(' ', verdict, serial_pending, source, errors = '', held_max_ns, "
                        "golden_model = '', items->0->>'figure') FROM ostrelix_results WHERE result_id = 'v1-b'"),
            "FAIL f device t 0 t never pressed");
  EXPECT_EQ(cluster.Sql(db,
                        "SELECT string_agg(verdict || ':' || errors, ',' ORDER BY started_utc) FROM "
                        "ostrelix_results WHERE result_id <> 'v1-b'"),
            "ERROR:report intervals,ABORTED:");
  ExpectColumnsOfTheTable(db);
  // The verdict's CHECK was replaced, not dropped.
  PGconn* conn = PQconnectdb(cluster.Connection(db).c_str());
  PGresult* refused = PQexec(conn, "UPDATE ostrelix_results SET verdict = 'MAYBE'");
  EXPECT_EQ(PQresultStatus(refused), PGRES_FATAL_ERROR);
  EXPECT_NE(std::string(PQresultErrorMessage(refused)).find("ostrelix_results_verdict_check"), std::string::npos);
  PQclear(refused);
  PQfinish(conn);
  // Later connections find them up to date.
  PostgresResultStore again(cluster.Connection(db), 5s);
  ASSERT_TRUE(again.Put(std::vector{MakeResult(3)}).ok());
  EXPECT_EQ(Rows(), 4);
}

// Stations that start at once on an empty database: the tables are made
// once, and every station's results arrive.
TEST_F(PostgresTest, StationsStartingAtOnceMakeTheTablesOnce) {
  constexpr int kStations = 4;
  std::vector<StoreStatus> statuses(kStations);
  std::vector<std::thread> stations;
  stations.reserve(kStations);
  for (int i = 0; i < kStations; ++i) {
    stations.emplace_back([&, i] {
      PostgresResultStore server(cluster.Connection(db), 10s);
      statuses[static_cast<std::size_t>(i)] = server.Put(std::vector{MakeResult(i + 1)});
    });
  }
  for (std::thread& t : stations) t.join();
  for (const StoreStatus& status : statuses) EXPECT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(Rows(), kStations);
  EXPECT_EQ(cluster.Sql(db, "SELECT count(*) || ':' || max(version) FROM ostrelix_schema"), "1:2");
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
      {"a client key's passphrase is refused alike", base + " sslpassword=Hunter2secret", StoreStatus::Code::Refused,
       "ResultServer holds a secret (sslpassword); it is not used"},
      {"also in an address", "postgresql:///" + db + "?host=" + cluster.folder() + "&sslpassword=Hunter2secret",
       StoreStatus::Code::Refused, "holds a secret (sslpassword)"},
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
    ASSERT_TRUE(WaitUntil([&] { return messages.Contains("results wait on this station"); }, 30s)) << messages.All();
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
  ASSERT_TRUE(WaitUntil(
      [&] {
        return cluster.Sql("postgres",
                           "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'ostrelix' AND "
                           "wait_event_type = 'Lock'") == "1";
      },
      30s, 10ms));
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
  ASSERT_TRUE(WaitUntil([&] { return messages.Contains("no answer within"); }, 30s)) << messages.All();
  // Storing on the station is not held up by the server.
  recorder.Record(MakeResult(3));
  ASSERT_TRUE(WaitUntil([&] { return recorder.waitingToStore() == 0; }, 30s));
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
  ASSERT_TRUE(WaitUntil(
      [&] {
        return cluster.Sql("postgres",
                           "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'ostrelix' AND "
                           "wait_event_type = 'Lock'") == "1";
      },
      30s, 10ms));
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

// --check-config --connect against the real server: what an account lacks
// is named, the PostgreSQL 15 default (no CREATE on public) first among
// them, and the trial of the station's tables leaves nothing behind.
TEST_F(PostgresTest, ServerCheckSaysWhatTheStationsAccountLacks) {
  // An account of the station's kind, with its password in the password file.
  const std::string station = "st_" + db;
  cluster.Sql(db, "CREATE ROLE " + station + " LOGIN PASSWORD 'pw-" + station + "'");
  {
    std::ofstream passFile(getenv("PGPASSFILE"), std::ios::app);
    passFile << cluster.folder() << ":5432:*:" << station << ":pw-" << station << "\n";
  }
  const std::string asStation = "host=" + cluster.folder() + " dbname=" + db + " user=" + station;
  const auto contains = [](const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  const auto all = [](const ServerCheckReport& r) {
    std::string text;
    for (const std::string& line : r.facts) text += "fact: " + line + "\n";
    for (const std::string& line : r.problems) text += "problem: " + line + "\n";
    return text;
  };

  // PostgreSQL 15 gives a new account no CREATE on public.
  ServerCheckReport r = CheckResultServer(asStation, std::chrono::seconds(10));
  EXPECT_TRUE(r.connected) << all(r);
  ASSERT_EQ(r.problems.size(), 1u) << all(r);
  EXPECT_TRUE(contains(r.problems, "lacks CREATE on schema \"public\"")) << all(r);
  EXPECT_TRUE(contains(r.problems, "GRANT CREATE ON SCHEMA \"public\" TO \"" + station + "\"")) << all(r);
  EXPECT_TRUE(contains(r.problems, "PostgreSQL 15 and later no longer grant CREATE on public")) << all(r);
  EXPECT_TRUE(contains(r.facts, "not there yet")) << all(r);
  // And the store itself fails the same way: the check foresaw it.
  EXPECT_FALSE(PostgresResultStore(asStation, 5s).Put(std::vector{MakeResult(1)}).ok());

  // With CREATE it has all it needs; the trial made no table.
  cluster.Sql(db, "GRANT CREATE ON SCHEMA public TO " + station);
  r = CheckResultServer(asStation, std::chrono::seconds(10));
  EXPECT_TRUE(r.problems.empty()) << all(r);
  EXPECT_TRUE(contains(r.facts, "the account has what the station needs")) << all(r);
  EXPECT_EQ(cluster.Sql(db, "SELECT count(*) FROM pg_class WHERE relname LIKE 'ostrelix%'"), "0");

  // Tables another account made and only lets it insert into: the lack is
  // named, and the store fails as foreseen.
  ASSERT_TRUE(PostgresResultStore(cluster.Connection(db), 5s).Put(std::vector{MakeResult(2)}).ok());
  cluster.Sql(db, "REVOKE CREATE ON SCHEMA public FROM " + station);
  cluster.Sql(db, "GRANT INSERT ON ostrelix_results TO " + station);
  cluster.Sql(db, "GRANT SELECT ON ostrelix_schema TO " + station);
  r = CheckResultServer(asStation, std::chrono::seconds(10));
  EXPECT_TRUE(contains(r.facts, "the results tables are there")) << all(r);
  EXPECT_TRUE(contains(r.problems, "lacks SELECT on table ostrelix_results")) << all(r);
  EXPECT_TRUE(contains(r.problems, "lacks UPDATE on table ostrelix_results")) << all(r);
  EXPECT_EQ(r.problems.size(), 2u) << all(r);  // CREATE is not needed once the tables are there
  EXPECT_FALSE(PostgresResultStore(asStation, 5s).Put(std::vector{MakeResult(3)}).ok());

  // SELECT and UPDATE too: nothing lacks, and its upload goes through.
  cluster.Sql(db, "GRANT SELECT, UPDATE ON ostrelix_results TO " + station);
  r = CheckResultServer(asStation, std::chrono::seconds(10));
  EXPECT_TRUE(r.problems.empty()) << all(r);
  EXPECT_TRUE(PostgresResultStore(asStation, 5s).Put(std::vector{MakeResult(4)}).ok());

  // Tables of a later schema than this program writes.
  cluster.Sql(db, "UPDATE ostrelix_schema SET version = 99");
  r = CheckResultServer(asStation, std::chrono::seconds(10));
  EXPECT_TRUE(contains(r.problems, "its results tables are of schema 99, this program writes")) << all(r);

  // What never reaches the server.
  const struct {
    const char* name;
    std::string connection;
    bool connected;
    const char* problem;
  } refused[] = {
      {"a password in the string", asStation + " password=Hunter2secret", false, "holds a password"},
      {"no line in the password file", "host=" + cluster.folder() + " dbname=" + db + " user=nobody_here", false,
       "the server asks for a password; put it in the PostgreSQL password file"},
      {"no such database", "host=" + cluster.folder() + " dbname=none_" + db + " user=ostrelix", false,
       "cannot connect"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    r = CheckResultServer(c.connection, std::chrono::seconds(10));
    EXPECT_EQ(r.connected, c.connected);
    EXPECT_TRUE(contains(r.problems, c.problem)) << all(r);
    EXPECT_FALSE(contains(r.problems, "Hunter2secret")) << all(r);
  }
}

}  // namespace

// --- Uploads past bad rows, and what is not uploaded ---

namespace {

// The station store's upload state of each result (SqliteResultStore::UploadState).
std::map<std::string, int> UploadStates(const std::string& path) {
  std::map<std::string, int> states;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT result_id, uploaded FROM results",
        [](void* out, int, char** values, char**) {
          (*static_cast<std::map<std::string, int>*>(out))[values[0]] = std::atoi(values[1]);
          return 0;
        },
        &states, nullptr);
  }
  sqlite3_close(db);
  return states;
}

constexpr int kUploaded = static_cast<int>(SqliteResultStore::UploadState::Uploaded);
constexpr int kSetAside = static_cast<int>(SqliteResultStore::UploadState::SetAside);
constexpr int kNotForUpload = static_cast<int>(SqliteResultStore::UploadState::NotForUpload);

}  // namespace

// One bad row never stops the uploads: a stored result that cannot be read
// back, and one the server refuses, are set aside (the station's store says
// so), told once each, and every other result is uploaded. Text PostgreSQL
// would refuse (not UTF-8, a NUL) is made valid before it leaves: rows
// stored with such text by earlier versions go up too.
TEST_F(PostgresTest, UploadsGoOnPastRowsThatCannotBeReadOrAreRefused) {
  PostgresResultStore setup(cluster.Connection(db), 5s);
  ASSERT_TRUE(setup.Put(std::vector{MakeResult(100)}).ok());
  cluster.Sql(db, "ALTER TABLE ostrelix_results ADD CONSTRAINT no_refused_serial CHECK (serial <> 'REFUSED')");

  TempFolder folder;
  const ResultRecorder::Options options = Options(folder);
  {
    SqliteResultStore local(options.databasePath);
    ASSERT_TRUE(local.Open().ok());
    CheckResult latin1 = MakeResult(5);
    latin1.station = "K\xf8kken";
    latin1.items[1].figure = std::string(
        "peak 81\0"
        "91",
        10);
    ASSERT_TRUE(local
                    .Put(std::vector{MakeResult(1), MakeResult(2), MakeResult(3, Verdict::Pass, "REFUSED"),
                                     MakeResult(4), latin1})
                    .ok());
    local.Close();
    sqlite3* direct = nullptr;
    ASSERT_EQ(sqlite3_open(options.databasePath.c_str(), &direct), SQLITE_OK);
    const std::string broken =
        "UPDATE results SET items = 'not json' WHERE result_id = '" + MakeResult(2).resultId + "'";
    ASSERT_EQ(sqlite3_exec(direct, broken.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(direct);
  }
  Messages messages;
  {
    ResultRecorder recorder(options, messages.Sink());
    ASSERT_TRUE(recorder.WaitUntilSettled(30s)) << messages.All();
    EXPECT_EQ(recorder.waitingForUpload(), 0);
  }
  EXPECT_EQ(cluster.Sql(db, "SELECT string_agg(serial, ',' ORDER BY serial) FROM ostrelix_results"),
            "SN1,SN100,SN4,SN5");
  const std::string five = "'" + MakeResult(5).resultId + "'";
  EXPECT_EQ(cluster.Sql(db, "SELECT station FROM ostrelix_results WHERE result_id = " + five), "K\xef\xbf\xbdkken");
  EXPECT_EQ(cluster.Sql(db, "SELECT items->1->>'figure' FROM ostrelix_results WHERE result_id = " + five), "peak 8191");
  EXPECT_EQ(UploadStates(options.databasePath), (std::map<std::string, int>{{MakeResult(1).resultId, kUploaded},
                                                                            {MakeResult(2).resultId, kSetAside},
                                                                            {MakeResult(3).resultId, kSetAside},
                                                                            {MakeResult(4).resultId, kUploaded},
                                                                            {MakeResult(5).resultId, kUploaded}}));
  EXPECT_TRUE(messages.Contains("1 result set aside, not uploaded (" + MakeResult(2).resultId +
                                "): it cannot be read back from the station's store"))
      << messages.All();
  EXPECT_TRUE(
      messages.Contains("1 result set aside, not uploaded (" + MakeResult(3).resultId + "): the server refuses it"))
      << messages.All();
  EXPECT_TRUE(messages.Contains("no_refused_serial")) << messages.All();
  // The export says what became of each.
  ASSERT_TRUE(ExportResults(options.databasePath, folder / "out.csv", {}).ok);
  const std::string csv = ReadFile(folder / "out.csv");
  EXPECT_NE(csv.find(",upload\r\n"), std::string::npos);
  for (const auto& [n, state] : {std::pair{1, "uploaded"}, {2, "set aside"}, {3, "set aside"}, {5, "uploaded"}}) {
    const std::size_t row = csv.find("\r\n" + MakeResult(n).resultId + ",");
    ASSERT_NE(row, std::string::npos) << n;
    EXPECT_EQ(csv.substr(csv.find("\r\n", row + 2) - std::strlen(state) - 1, std::strlen(state) + 1),
              std::string(",") + state)
        << n;
  }

  // Told once: a later run neither tries them again nor tells them again.
  Messages later;
  {
    ResultRecorder recorder(options, later.Sink());
    ASSERT_TRUE(recorder.WaitUntilSettled(30s)) << later.All();
  }
  EXPECT_EQ(later.All(), "");
  EXPECT_EQ(Rows(), 4);
}

// Checks of simulated and replayed tablets are kept on the station and not
// uploaded to the fleet, unless the station asks (QC.cfg's UploadSimulated).
TEST_F(PostgresTest, ChecksOfSimulatedAndReplayedTabletsStayOnTheStationUnlessAsked) {
  for (const bool uploadSimulated : {false, true}) {
    SCOPED_TRACE(uploadSimulated ? "uploadSimulated" : "by default");
    if (uploadSimulated) db = cluster.NewDatabase();
    TempFolder folder;
    ResultRecorder::Options options = Options(folder);
    options.uploadSimulated = uploadSimulated;
    CheckResult unit = MakeResult(1);
    unit.source = ResultSourceKind::Device;
    unit.sourceFile.clear();
    unit.sourceSha256.clear();
    CheckResult simulated = MakeResult(2);
    simulated.source = ResultSourceKind::Simulated;
    simulated.sourceFile.clear();
    simulated.sourceSha256.clear();
    const CheckResult replayed = MakeResult(3);  // a replay
    Messages messages;
    {
      ResultRecorder recorder(options, messages.Sink());
      recorder.Record(unit);
      recorder.Record(simulated);
      recorder.Record(replayed);
      ASSERT_TRUE(recorder.WaitUntilSettled(30s)) << messages.All();
      EXPECT_EQ(recorder.waitingForUpload(), 0);
    }
    EXPECT_EQ(cluster.Sql(db, "SELECT string_agg(serial, ',' ORDER BY serial) FROM ostrelix_results"),
              uploadSimulated ? "SN1,SN2,SN3" : "SN1");
    const int others = uploadSimulated ? kUploaded : kNotForUpload;
    EXPECT_EQ(UploadStates(options.databasePath), (std::map<std::string, int>{{MakeResult(1).resultId, kUploaded},
                                                                              {MakeResult(2).resultId, others},
                                                                              {MakeResult(3).resultId, others}}));
    EXPECT_EQ(messages.All(), "");
  }
}

// With AskSerial a result may be uploaded while its serial is still asked
// for: once the serial is typed, the server's row is completed (not doubled).
TEST_F(PostgresTest, ASerialTypedAfterTheUploadCompletesTheServersRow) {
  TempFolder folder;
  Messages messages;
  ResultRecorder recorder(Options(folder), messages.Sink());
  CheckResult pending = MakeResult(1);
  pending.serial.clear();
  pending.serialPending = true;
  recorder.Record(pending);
  ASSERT_TRUE(recorder.WaitUntilSettled(30s)) << messages.All();
  const std::string id = "'" + pending.resultId + "'";
  EXPECT_EQ(cluster.Sql(db, "SELECT serial_pending FROM ostrelix_results WHERE result_id = " + id), "t");
  recorder.UpdateSerial(pending.resultId, "SN-typed");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return cluster.Sql(db, "SELECT serial || ' ' || serial_pending FROM ostrelix_results WHERE result_id = " +
                                   id) == "SN-typed false";
      },
      30s, 10ms))
      << messages.All();
  ASSERT_TRUE(recorder.WaitUntilSettled(30s)) << messages.All();
  EXPECT_EQ(Rows(), 1);
}

namespace {

// What a store gives for a filter, in the order it gives it.
template <typename Store>
std::vector<CheckResult> Read(Store& store, const ResultFilter& filter, StoreStatus* status = nullptr) {
  std::vector<CheckResult> results;
  const StoreStatus read = store.Query(filter, [&results](const CheckResult& r) {
    results.push_back(r);
    return true;
  });
  if (status != nullptr) *status = read;
  EXPECT_TRUE(status != nullptr || read.ok()) << read.message;
  return results;
}

}  // namespace

// The view of every station: two stations upload their checks; the fleet's
// server then gives, by id, by serial (the latest last), by time window and
// by verdict, exactly the results the two stations' own stores give for the
// same filter, in the same order (by start, then id).
TEST_F(PostgresTest, TheServerGivesTheResultsTheStationsStoresHold) {
  constexpr Verdict kVerdicts[] = {Verdict::Pass, Verdict::Fail, Verdict::Error, Verdict::Aborted};
  std::vector<CheckResult> line3;
  std::vector<CheckResult> line7;
  for (int n = 1; n <= 8; ++n) {
    CheckResult r = MakeResult(n, kVerdicts[n % 4]);
    r.station = n <= 4 ? "line-3" : "line-7";
    (n <= 4 ? line3 : line7).push_back(std::move(r));
  }
  // One unit checked at both stations, the latest at line-7.
  line3[1].serial = "SN-both";
  line7[2].serial = "SN-both";
  TempFolder a;
  TempFolder b;
  Messages messages;
  {
    ResultRecorder stationA(Options(a), messages.Sink());
    ResultRecorder stationB(Options(b), messages.Sink());
    for (const CheckResult& r : line3) stationA.Record(r);
    for (const CheckResult& r : line7) stationB.Record(r);
    ASSERT_TRUE(stationA.WaitUntilSettled(30s)) << messages.All();
    ASSERT_TRUE(stationB.WaitUntilSettled(30s)) << messages.All();
  }
  ASSERT_EQ(Rows(), 8);
  SqliteResultStore storeA(Options(a).databasePath);
  SqliteResultStore storeB(Options(b).databasePath);
  ASSERT_TRUE(storeA.Open(SqliteResultStore::Mode::ReadOnly).ok());
  ASSERT_TRUE(storeB.Open(SqliteResultStore::Mode::ReadOnly).ok());
  PostgresResultStore server(cluster.Connection(db), 5s);

  const auto filter = [](auto set) {
    ResultFilter f;
    set(f);
    return f;
  };
  const struct {
    const char* what = nullptr;
    ResultFilter filter;
    std::size_t count = 0;
  } cases[] = {
      {"everything", {}, 8},
      {"by id", filter([&](ResultFilter& f) { f.resultId = line7[1].resultId; }), 1},
      {"by serial", filter([](ResultFilter& f) { f.serial = "SN-both"; }), 2},
      {"by window", filter([&](ResultFilter& f) {
         f.sinceUtcMs = line3[2].startUtcMs;
         f.untilUtcMs = line7[2].startUtcMs;
       }),
       4},
      {"by verdict", filter([](ResultFilter& f) { f.verdict = Verdict::Fail; }), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CheckResult> expected = Read(storeA, c.filter);
    for (CheckResult& r : Read(storeB, c.filter)) expected.push_back(std::move(r));
    std::sort(expected.begin(), expected.end(), [](const CheckResult& x, const CheckResult& y) {
      return std::tie(x.startUtcMs, x.resultId) < std::tie(y.startUtcMs, y.resultId);
    });
    ASSERT_EQ(expected.size(), c.count);
    EXPECT_EQ(Read(server, c.filter), expected);
  }
  // The latest check of the unit is the one a report of its serial shows.
  EXPECT_EQ(Read(server, cases[2].filter).back(), line7[2]);
}

// Reading changes nothing on the server: tables of schema 1 are read as they
// are (the newer columns with their values for older rows), not brought up
// to date; an id the server lacks gives no result; a server without the
// tables is named, and they are not made.
TEST_F(PostgresTest, ReadingLeavesTheServerAsItIs) {
  PostgresResultStore server(cluster.Connection(db), 5s);
  StoreStatus status;
  EXPECT_TRUE(Read(server, {}, &status).empty());
  EXPECT_EQ(status.code, StoreStatus::Code::Failed);
  EXPECT_NE(status.message.find("no table ostrelix_results"), std::string::npos) << status.message;
  EXPECT_EQ(cluster.Sql(db, "SELECT to_regclass('ostrelix_results') IS NULL"), "t");

  cluster.Sql(db, kVersion1Tables);
  const std::vector<CheckResult> all = Read(server, {});
  ASSERT_EQ(all.size(), 1u);
  const CheckResult& v1 = all[0];
  EXPECT_EQ(v1.resultId, "v1-b");
  EXPECT_EQ(v1.serial, "SN-B");
  EXPECT_EQ(v1.verdict, Verdict::Fail);
  EXPECT_EQ(v1.source, ResultSourceKind::Device);
  EXPECT_FALSE(v1.serialPending);
  EXPECT_EQ(v1.startUtcMs, ParseUtc("2026-05-28T09:00:00.000Z"));
  EXPECT_EQ(v1.endUtcMs - v1.startUtcMs, 60'000);
  EXPECT_EQ(v1.identity.vendorId, 9580);
  EXPECT_EQ(v1.items, (std::vector<CheckItem>{{"express key 3", ItemState::Fail, "never pressed"}}));
  EXPECT_EQ(v1.programVersion, "");

  ResultFilter unknown;
  unknown.resultId = MakeResult(404).resultId;
  EXPECT_TRUE(Read(server, unknown, &status).empty());
  EXPECT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(cluster.Sql(db, "SELECT version FROM ostrelix_schema"), "1");
  EXPECT_EQ(cluster.Sql(db,
                        "SELECT count(*) FROM information_schema.columns WHERE table_name = 'ostrelix_results' AND "
                        "column_name = 'source'"),
            "0");
}

// A server that refuses the connection, and one that does not answer (its
// results table held locked by another session): the read ends with
// Unreachable, naming the server and why, within its time-out.
TEST_F(PostgresTest, ADeadOrSilentServerEndsTheReadInTime) {
  PostgresResultStore setup(cluster.Connection(db), 5s);
  ASSERT_TRUE(setup.Put(std::vector{MakeResult(1)}).ok());
  PGconn* locker = PQconnectdb(cluster.Connection(db).c_str());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
  PQclear(PQexec(locker, "BEGIN; LOCK TABLE ostrelix_results IN ACCESS EXCLUSIVE MODE"));
  const TempFolder nothing;  // a folder without a server's socket
  const struct {
    const char* what;
    std::string connection;
    const char* says;
  } cases[] = {
      {"refused", "host=" + nothing.path() + " dbname=qc user=ostrelix", "cannot connect"},
      {"silent", cluster.Connection(db), "no answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PostgresResultStore server(c.connection, 1s);
    StoreStatus status;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(Read(server, {}, &status).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_EQ(status.code, StoreStatus::Code::Unreachable);
    EXPECT_NE(status.message.find(server.Describe() + ": " + c.says), std::string::npos) << status.message;
  }
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
}
