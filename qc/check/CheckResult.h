#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/DeviceInfo.h"
#include "qc/TimingStats.h"

// One item of a unit's check: pending until it passes or fails.
enum class ItemState { Pending, Pass, Fail };

// None: no check has begun. InProgress: some item is pending and none failed.
enum class Verdict { None, InProgress, Pass, Fail };

struct CheckItem {
  std::string name;  // "identity", "express key 3", "report rate", ...
  ItemState state = ItemState::Pending;
  std::string figure;  // what was measured, for people: "250.0 Hz (180..320 Hz)"

  bool operator==(const CheckItem&) const = default;
};

// An ended check, as stored.
struct CheckResult {
  std::string resultId;  // a UUID, lower case with hyphens
  std::string station;
  std::string account;
  std::string serial;
  int64_t startUtcMs = 0;  // milliseconds since 1970-01-01 UTC
  int64_t endUtcMs = 0;
  DeviceInfo identity;  // what the unit reported
  std::vector<CheckItem> items;
  TimingFigures timing;
  Verdict verdict = Verdict::None;

  // The names of the failed items, in the checklist's order.
  std::vector<std::string> FailedItems() const;

  bool operator==(const CheckResult&) const = default;
};

const char* ItemStateName(ItemState state);  // "pending", "pass", "fail"
const char* VerdictName(Verdict verdict);    // "", "IN PROGRESS", "PASS", "FAIL"
bool ParseItemState(std::string_view text, ItemState& state);
bool ParseVerdict(std::string_view text, Verdict& verdict);  // "PASS" or "FAIL"
