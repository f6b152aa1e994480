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

// One stored result as its columns hold it, in ResultColumns()'s order, for
// exports that copy the values as they are without decoding the result.
// Valid during the call that gives it only.
class StoredRow {
 public:
  explicit StoredRow(sqlite3_stmt* statement) : m_statement(statement) {}
  std::string_view text(std::size_t column) const;  // "" for NULL
  int64_t integer(std::size_t column) const;
  double real(std::size_t column) const;
  // The station's own column after the result's: what became of its upload
  // (SqliteResultStore::UploadState). Rows of QueryRows only.
  int64_t uploadState() const;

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
  // A new file is made 0600 whatever the umask (SQLite gives its -wal and
  // -shm files the database's mode); an existing one of this account's with
  // more is brought down to 0600, with its -wal and -shm files.
  StoreStatus Open(Mode mode = Mode::ReadWrite);
  bool isOpen() const { return m_db != nullptr; }
  void Close();

  StoreStatus Put(std::span<const CheckResult> results) override;
  std::string Describe() const override;

  // Results not uploaded yet, oldest first, at most `limit`. A row that
  // cannot be read back is passed over with its id in `unreadable` when that
  // is given (else the read ends with Corrupt).
  StoreStatus PendingUploads(int limit, std::vector<CheckResult>& out, std::vector<std::string>* unreadable = nullptr);
  StoreStatus CountPendingUploads(int64_t& count);
  StoreStatus MarkUploaded(const std::vector<std::string>& resultIds);

  // What became of a result's upload (the column `uploaded`): waiting, on the
  // server, set aside (it cannot be read back, or the server refuses it), or
  // kept on the station only (not from a unit, and the station does not
  // upload those). Only waiting results are pending uploads.
  enum class UploadState { Waiting = 0, Uploaded = 1, SetAside = 2, NotForUpload = 3 };
  // In exports, the column `upload`: "waiting", "uploaded", "set aside",
  // "not for upload".
  static constexpr const char* kUploadColumn = "upload";
  static const char* UploadStateName(int64_t state);
  StoreStatus SetUploadState(const std::vector<std::string>& resultIds, UploadState state);

  // Completes the serials of results stored while their serial was still
  // asked for: each result's serial replaces the stored one where the stored
  // result is still pending (a completed serial is never undone), and a
  // result already uploaded in its pending form is uploaded again. Results
  // the store does not hold, or holds completed, are passed over.
  StoreStatus CompleteSerials(std::span<const CheckResult> results);

  // While another connection holds the file locked, SQLite calls `wait`
  // (attempt 0, 1, ...) instead of waiting busyTimeoutMs by itself: it
  // returns true to try again (after waiting a little), false to give up with
  // Busy. Lets a stop end a wait at once. Takes effect at the next Open.
  void SetBusyWait(std::function<bool(int attempt)> wait) { m_busyWait = std::move(wait); }

  // The results the filter takes, oldest first (rows: with their upload state), each as decoded results or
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
  std::function<bool(int attempt)> m_busyWait;
};
