/*
 * Filters a check's items by state and converts its enums to and from text. Each parser compares
 * the text with what the matching name function returns, so a changed name takes effect in both
 * directions. The match is exact and case-sensitive, and on failure the parsers return false and
 * leave the output argument untouched.
 */
#include "qc/check/CheckResult.h"

namespace {

// Keeps the order of items and any duplicate names; without a match the result is empty.
std::vector<std::string> NamesIn(const std::vector<CheckItem>& items, ItemState state) {
  std::vector<std::string> names;
  for (const CheckItem& item : items) {
    if (item.state == state) {
      names.push_back(item.name);
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> CheckResult::FailedItems() const {
  return NamesIn(items, ItemState::Fail);
}

std::vector<std::string> CheckResult::ErrorItems() const {
  return NamesIn(items, ItemState::Error);
}

const char* ItemStateName(ItemState state) {
  switch (state) {
    case ItemState::Pass:
      return "pass";
    case ItemState::Fail:
      return "fail";
    case ItemState::Error:
      return "error";
    // Pending shares the return after the switch, so a value outside the enum also reads
    // "pending".
    case ItemState::Pending:
      break;
  }
  return "pending";
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::InProgress:
      return "IN PROGRESS";
    case Verdict::Pass:
      return "PASS";
    case Verdict::Fail:
      return "FAIL";
    case Verdict::Error:
      return "ERROR";
    case Verdict::Aborted:
      return "ABORTED";
    case Verdict::None:
      break;
  }
  return "";
}

bool ParseItemState(std::string_view text, ItemState& state) {
  // A state missing from this list would still have a name but could not be read back.
  for (const ItemState s : {ItemState::Pending, ItemState::Pass, ItemState::Fail, ItemState::Error}) {
    if (text == ItemStateName(s)) {
      state = s;
      return true;
    }
  }
  return false;
}

bool ParseVerdict(std::string_view text, Verdict& verdict) {
  // None and InProgress are left out, so an empty text and "IN PROGRESS" are rejected.
  for (const Verdict v : {Verdict::Pass, Verdict::Fail, Verdict::Error, Verdict::Aborted}) {
    if (text == VerdictName(v)) {
      verdict = v;
      return true;
    }
  }
  return false;
}

const char* ResultSourceName(ResultSourceKind source) {
  switch (source) {
    case ResultSourceKind::Simulated:
      return "simulated";
    case ResultSourceKind::Replay:
      return "replay";
    // Device leaves the switch for the final return, which also serves a value outside the enum.
    case ResultSourceKind::Device:
      break;
  }
  return "device";
}

bool ParseResultSource(std::string_view text, ResultSourceKind& source) {
  for (const ResultSourceKind s : {ResultSourceKind::Device, ResultSourceKind::Simulated, ResultSourceKind::Replay}) {
    if (text == ResultSourceName(s)) {
      source = s;
      return true;
    }
  }
  return false;
}
