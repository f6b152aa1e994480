#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/IResultStore.h"

struct sqlite3;
struct sqlite3_stmt;

// Which stored results an export or a query takes.
struct ResultFilter {
  std::optional<int64_t> sinceUtcMs;  // checks started at or after (UTC milliseconds)
  std::optional<int64_t> untilUtcMs;  // checks started before
  std::optional<Verdict> verdict;     // one ended verdict (PASS, FAIL, ERROR, ABORTED)
};

// One stored result as its columns hold it, in ResultColumns()'s order, for
// exports that copy the values as they are without decoding the result.
// Valid during the call that gives it only.
class StoredRow {
 public:
  explicit StoredRow(sqlite3_stmt* statement) : m_statement(statement) {}
  std::string_view text(std::size_t column) const;  // "" for NULL
  int64_t integer(std::size_t column) const;
  double real(std::size_t column) const;

 private:
  sqlite3_stmt* m_statement;
};

// The station's own store: one SQLite file (by default results.sqlite in the
// user's data folder) with the table `results`, whose columns come from
// ResultColumns() (and `uploaded`, the station's own), and a schema version
// (PRAGMA user_version). An older file is brought up to date when opened for
// writing, in one transaction: a version-1 table is rebuilt (SQLite cannot
// change a CHECK constraint in place), its rows copied and the new columns
// given their values for rows from before them. Results are written with
// synchronous commits (a result reported stored survives a power cut), and
// each carries whether it has been uploaded to the fleet's server.
//
// sqlite3 is used directly rather than through Qt SQL: the store needs the
// exact kind of each failure (busy, read-only, full, corrupt) to tell the
// operator, and exports step through rows without copying them into variants.
//
// Not thread-safe; open one object per thread (SQLite serialises writers
// between them, waiting up to busyTimeoutMs).
class SqliteResultStore final : public IResultStore {
 public:
  static constexpr int kSchemaVersion = 2;
  enum class Mode { ReadWrite, ReadOnly };

  explicit SqliteResultStore(std::string path, int busyTimeoutMs = 5000);
  ~SqliteResultStore() override;
  SqliteResultStore(const SqliteResultStore&) = delete;
  SqliteResultStore& operator=(const SqliteResultStore&) = delete;

  // Opens the file, creating it (and its folder) when writable, and brings
  // the schema up to kSchemaVersion. A file of a later schema is refused.
  // Read-only, an older schema is read as it is (nothing is changed).
  StoreStatus Open(Mode mode = Mode::ReadWrite);
  bool isOpen() const { return m_db != nullptr; }
  void Close();

  StoreStatus Put(std::span<const CheckResult> results) override;
  std::string Describe() const override;

  // Results not uploaded yet, oldest first, at most `limit`.
  StoreStatus PendingUploads(int limit, std::vector<CheckResult>& out);
  StoreStatus CountPendingUploads(int64_t& count);
  StoreStatus MarkUploaded(const std::vector<std::string>& resultIds);

  // The results the filter takes, oldest first, each as decoded results or
  // as raw rows (valid during the call only). The callback returns false to stop.
  StoreStatus Query(const ResultFilter& filter, const std::function<bool(const CheckResult&)>& each);
  StoreStatus QueryRows(const ResultFilter& filter, const std::function<bool(const StoredRow&)>& each);

  const std::string& path() const { return m_path; }

 private:
  StoreStatus Status(int code, const std::string& doing) const;
  StoreStatus Exec(const std::string& sql, const std::string& doing);
  StoreStatus Migrate();

  std::string m_path;
  int m_busyTimeoutMs;
  sqlite3* m_db = nullptr;
  int m_version = 0;  // of the open file: kSchemaVersion once opened for writing
};
