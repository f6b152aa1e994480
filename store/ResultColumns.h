#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qc/check/CheckResult.h"

// The columns of a stored result, once: both stores' tables, statements,
// binding and row reading, and the exports' header and rows are made from
// this table (docs/results-store.md lists it, checked by a test).

// How a column's value is kept and shown.
enum class ColumnKind {
  Text,     // text; exports: a CSV field (guarded against formulas), a JSON string
  Integer,  // a whole number
  Real,     // a number with a fraction; exports give `decimals` digits after the point
  Flag,     // 0 or 1 in SQLite, boolean in PostgreSQL; exports: true or false
  Time,     // a UTC time: ISO 8601 text in SQLite, timestamptz in PostgreSQL, the text in exports
  HexId,    // a USB id: a number in the stores, lower-case hex of at least 4 digits in exports ("256c")
  Items,    // the items: [["name", "state", "figure"], ...] in SQLite and the exports,
            // jsonb [{"name": ..., "state": ..., "figure": ...}, ...] in PostgreSQL
};

// A column's value as a result has it: `text` for Text and Items (the items'
// SQLite form), `number` for Integer, Flag, HexId and Time (milliseconds
// since 1970-01-01 UTC), `real` for Real.
struct ColumnValue {
  std::string text;
  int64_t number = 0;
  double real = 0;
};

struct ResultColumn {
  const char* name;  // the column's name in both stores and the exports' header
  ColumnKind kind;
  const char* sqliteType;                // "TEXT", "INTEGER", "REAL"
  const char* postgresType;              // "text", "bigint", "timestamptz", ...
  int since;                             // the schema version that brought the column
  const char* before;                    // an SQL literal: the value of rows stored before `since`
  std::span<const char* const> allowed;  // the only values of a Text column (a CHECK); empty: any
  int decimals;                          // Real: digits after the point in exports
  const char* meaning;                   // for people (docs/results-store.md)
  // The value of a result.
  void (*get)(const CheckResult& result, ColumnValue& value);
  // Puts a stored value back into a result; false when no result holds such a
  // value. nullptr: derived from other columns (failed, rate_hz), not read back.
  bool (*set)(const ColumnValue& value, CheckResult& result);
};

// The columns of the current schema, in the order of the stores' tables and
// the exports.
std::span<const ResultColumn> ResultColumns();

// The index of the column of that name in ResultColumns(); nothing when none.
std::optional<std::size_t> ResultColumnIndex(std::string_view name);

// "result_id, station, ..." for statements.
std::string ResultColumnList();
