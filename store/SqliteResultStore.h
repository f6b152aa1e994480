#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/IResultStore.h"

struct sqlite3;
struct sqlite3_stmt;

// Which stored results an export or a query takes.
struct ResultFilter {
  std::optional<int64_t> sinceUtcMs;  // checks started at or after
  std::optional<Verdict> verdict;     // PASS or FAIL only
};

// One stored result as its columns hold it, for exports that copy the text
// as it is without decoding it.
struct StoredRow {
  const char* resultId;
  const char* station;
  const char* account;
  const char* serial;
  const char* startedUtc;
  const char* endedUtc;
  const char* verdict;
  const char* failed;  // names joined by "; "
  const char* rdCode;
  const char* oemCode;
  const char* firmwareDate;
  const char* secondaryFirmwareDate;
  int64_t vendorId, productId, maxX, maxY, maxPressure, lpi, penButtonCount, expressKeyCount, softKeyCount;
  int64_t paramByte13, paramByte14, paramByte15, reportKind;
  int64_t intervals, minNs, medianNs, p99Ns, maxNs, gaps;
  double jitterNs;
  double rateHz;
  const char* items;  // JSON (ItemsToRowsText)
};

// The station's own store: one SQLite file (by default results.sqlite in the
// user's data folder), with a schema version (PRAGMA user_version) and the
// steps that bring an older file up to it. Results are written with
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
  static constexpr int kSchemaVersion = 1;
  enum class Mode { ReadWrite, ReadOnly };

  explicit SqliteResultStore(std::string path, int busyTimeoutMs = 5000);
  ~SqliteResultStore() override;
  SqliteResultStore(const SqliteResultStore&) = delete;
  SqliteResultStore& operator=(const SqliteResultStore&) = delete;

  // Opens the file, creating it (and its folder) when writable, and brings
  // the schema up to kSchemaVersion. A file of a later schema is refused.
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
  StoreStatus Exec(const char* sql, const std::string& doing);
  StoreStatus Migrate();

  std::string m_path;
  int m_busyTimeoutMs;
  sqlite3* m_db = nullptr;
};
