#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/IResultStore.h"
#include "store/PostgresConnect.h"

struct pg_conn;
struct pg_result;

// The fleet's results server: a table ostrelix_results on a PostgreSQL
// server, whose columns come from ResultColumns(), made when missing, with
// the schema version in ostrelix_schema. Tables of an older schema are
// brought up to date at the first connection, in one transaction (columns
// added, changed CHECKs replaced: that needs the tables' owner).
// A result is inserted once by its id (ON CONFLICT), so an upload that is
// repeated (the answer to a commit was lost, the station restarted) never
// makes a second row; the one change a repeat makes is to complete a serial
// that was still pending when the row was uploaded.
//
// The connection string comes from QC.cfg and holds no password: one that
// does is refused without being shown. libpq takes the password from the
// PostgreSQL password file (~/.pgpass, or $PGPASSFILE) when the server asks.
//
// Every wait on the server is bounded by `timeout` and ends early when
// `stopFd` (an eventfd or pipe of the caller's; -1 for none) becomes readable:
// libpq runs non-blocking here, and a connection is opened (names resolved
// included) by PostgresConnector on a thread that is never waited for beyond
// that, so a dead or slow server or DNS never holds the uploading thread
// longer. A connection that timed out is dropped; the next Put connects
// afresh.
//
// A value the server refuses (SQLSTATE classes 22 and 23: an invalid byte
// sequence, a value out of range, a broken constraint) gives Code::Rejected:
// the same data will be refused again, unlike a server that is away.
//
// Not thread-safe: one thread uses it.
class PostgresResultStore final : public IResultStore {
 public:
  static constexpr int kSchemaVersion = 2;

  PostgresResultStore(std::string connection, std::chrono::milliseconds timeout, int stopFd = -1);
  ~PostgresResultStore() override;
  PostgresResultStore(const PostgresResultStore&) = delete;
  PostgresResultStore& operator=(const PostgresResultStore&) = delete;

  // Whether a connection string can be used: it parses and holds no
  // password. The message never repeats the string.
  static StoreStatus CheckConnection(const std::string& connection);

  // The statements that make the tables when they are missing (also tried,
  // and rolled back, by --check-config --connect).
  static std::string CreateTablesSql();

  StoreStatus Put(std::span<const CheckResult> results) override;
  std::string Describe() const override;

  // The results the filter takes, every station's, oldest first (by start,
  // then id), each read back through the column table as the station's own
  // store reads its rows, so both give the same results. It only reads: the
  // tables are neither made nor brought up to date (an account allowed to
  // SELECT will do), tables of an older schema are read as they are, and a
  // server without the tables, or with a later schema, is refused. Rows come
  // one at a time (libpq's single-row mode): a long span is never held whole.
  // The connection and each answer are waited for at most `timeout` (a
  // steady stream of rows is not cut short). The callback returns false to
  // stop. A row that cannot be read back ends the read with Corrupt.
  StoreStatus Query(const ResultFilter& filter, const std::function<bool(const CheckResult&)>& each);

  void Disconnect();
  bool connected() const { return m_conn != nullptr; }

 private:
  using Clock = std::chrono::steady_clock;
  // Opens the connection (Open) and makes or upgrades the tables.
  StoreStatus Connect();
  // Opens the connection only.
  StoreStatus Open(Clock::time_point deadline);
  // Sends what libpq holds; bounded by the deadline.
  StoreStatus Flush(Clock::time_point deadline);
  // The next result of the command sent, once the server has given it
  // whole (waiting at most until deadline); null when none is left.
  StoreStatus NextResult(pg_result** result, Clock::time_point deadline);
  // Runs one query with parameters (nothing: NULL) and passes each row of
  // its answer to `row` as it comes, until `row` returns false (the rest is
  // dropped with the connection). Each wait is bounded by m_timeout.
  StoreStatus Rows(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                   const std::function<bool(const pg_result*)>& row);
  // Sends one command and reads its result; bounded by the deadline.
  StoreStatus Exec(const std::string& sql, const std::vector<std::string>& params, std::string* firstValue,
                   Clock::time_point deadline);
  // Waits until the connection's socket is readable (or writable) or the
  // deadline or the stop descriptor ends the wait.
  StoreStatus Wait(bool forWrite, Clock::time_point deadline);
  StoreStatus Lost(const std::string& doing);
  // Makes the tables, or brings them up to kSchemaVersion.
  StoreStatus PrepareTables(Clock::time_point deadline);

  // A transaction on the server, ended at the end of its scope: committed by
  // Commit(), rolled back by RollBack() (the connection kept when that
  // works), otherwise abandoned by dropping the connection.
  class Transaction {
   public:
    Transaction(PostgresResultStore& store, Clock::time_point deadline);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    const StoreStatus& begun() const { return m_begun; }
    StoreStatus Commit();
    void RollBack();

   private:
    PostgresResultStore& m_store;
    Clock::time_point m_deadline;
    StoreStatus m_begun;
    bool m_ended = false;  // committed or rolled back
  };

  // The key of the advisory lock that serialises making and upgrading the
  // tables: "ostrelix" in ASCII.
  static constexpr int64_t kSchemaLock = 0x6f737472656c6978;

  std::string m_connection;
  std::chrono::milliseconds m_timeout;
  int m_stopFd;
  std::string m_describe;
  pg_conn* m_conn = nullptr;
  bool m_tablesReady = false;  // m_conn's tables were made or brought up to date (Connect)
  PostgresConnector m_connector;
};
