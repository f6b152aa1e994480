#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/DeviceInfo.h"
#include "qc/check/TimingFigures.h"

// One item of a unit's check: pending until it passes or fails. Error: the
// station could not judge it (its own load, its set-up); never held against
// the unit.
enum class ItemState { Pending, Pass, Fail, Error };

// The outcome of a check, as hardware test records have it.
// None: no check has begun. InProgress: under way (it may already have a
// failed item: it goes on collecting until it ends).
// Pass, Fail: about the unit. Error: the station or its set-up could not
// judge the unit (no golden model, an unreadable golden-model file, the
// station too busy); check it again. Aborted: the operator quit or the
// program closed mid-check. Error and Aborted are never counted as the
// unit's failure.
enum class Verdict { None, InProgress, Pass, Fail, Error, Aborted };

struct CheckItem {
  std::string name;  // "identity", "express key 3", "report rate", ...
  ItemState state = ItemState::Pending;
  std::string figure;  // what was measured, for people: "250.0 Hz (180..320 Hz)"

  bool operator==(const CheckItem&) const = default;
};

// Where a check's reports came from.
enum class ResultSourceKind { Device, Simulated, Replay };

// An ended check, as stored.
struct CheckResult {
  std::string resultId;  // a UUID, lower case with hyphens
  std::string station;
  std::string account;
  std::string serial;
  // The serial is still being asked for (the result is kept meanwhile and
  // completed when the operator has typed it).
  bool serialPending = false;
  int64_t startUtcMs = 0;  // milliseconds since 1970-01-01 UTC
  int64_t endUtcMs = 0;
  DeviceInfo identity;  // what the unit reported
  std::vector<CheckItem> items;
  TimingFigures timing;
  Verdict verdict = Verdict::None;

  // For auditing: where the reports came from (a unit, the built-in or a
  // scenario's virtual tablet, or the replay of a recording: its file's name
  // and SHA-256 in lower-case hex), the program's version, and the golden
  // model's entry as it was used (its compact JSON text; empty without one)
  // with its display name.
  ResultSourceKind source = ResultSourceKind::Device;
  std::string sourceFile;
  std::string sourceSha256;
  std::string programVersion;
  std::string modelName;
  std::string goldenModel;

  // The names of the failed items, in the checklist's order.
  std::vector<std::string> FailedItems() const;
  // The names of the items the station could not judge.
  std::vector<std::string> ErrorItems() const;

  bool operator==(const CheckResult&) const = default;
};

const char* ItemStateName(ItemState state);  // "pending", "pass", "fail", "error"
// "", "IN PROGRESS", "PASS", "FAIL", "ERROR", "ABORTED"
const char* VerdictName(Verdict verdict);
bool ParseItemState(std::string_view text, ItemState& state);
// "PASS", "FAIL", "ERROR" or "ABORTED": the outcomes of an ended check.
bool ParseVerdict(std::string_view text, Verdict& verdict);
// "device", "simulated", "replay".
const char* ResultSourceName(ResultSourceKind source);
bool ParseResultSource(std::string_view text, ResultSourceKind& source);
