#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qc/check/CheckResult.h"

// How a store operation ended.
struct StoreStatus {
  enum class Code {
    Ok,
    Busy,         // locked by another program longer than we wait
    ReadOnly,     // the file, its folder or the account may not write
    Full,         // no room on the disk
    Corrupt,      // not a database, or a damaged one
    Unreachable,  // the server cannot be reached, or did not answer in time
    Refused,      // the configuration or a newer schema says no
    Rejected,     // the server refused these data (a value it cannot take): they will be refused again
    Failed,       // anything else
  };
  Code code = Code::Ok;
  std::string message;  // for people; names the store, never a password

  bool ok() const { return code == Code::Ok; }
  static StoreStatus Ok() { return {}; }
};

// Which stored results an export or a query takes.
struct ResultFilter {
  std::optional<int64_t> sinceUtcMs;                   // checks started at or after (UTC milliseconds)
  std::optional<int64_t> untilUtcMs;                   // checks started before
  std::optional<Verdict> verdict;                      // one ended verdict (PASS, FAIL, ERROR, ABORTED)
  std::optional<std::string> resultId = std::nullopt;  // one result (its id as stored: lower case)
  std::optional<std::string> serial = std::nullopt;    // the checks of one unit
};

// A place where ended checks are kept. Implementations: SQLite on the
// station (SqliteResultStore), PostgreSQL for a fleet (PostgresResultStore).
//
// Not thread-safe: each thread that stores uses a store object of its own.
class IResultStore {
 public:
  virtual ~IResultStore() = default;

  // Stores the results, all or none. A result whose id the store holds
  // already is left as it is, so storing twice never makes two.
  virtual StoreStatus Put(std::span<const CheckResult> results) = 0;

  // What the store is, for messages ("results.sqlite in /home/qc/...",
  // "PostgreSQL qc-db/qc"); never a password.
  virtual std::string Describe() const = 0;
};
