#include "qc/CheckResult.h"

std::vector<std::string> CheckResult::FailedItems() const {
  std::vector<std::string> failed;
  for (const CheckItem& item : items) {
    if (item.state == ItemState::Fail) {
      failed.push_back(item.name);
    }
  }
  return failed;
}

const char* ItemStateName(ItemState state) {
  switch (state) {
    case ItemState::Pass:
      return "pass";
    case ItemState::Fail:
      return "fail";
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
    case Verdict::None:
      break;
  }
  return "";
}

bool ParseItemState(std::string_view text, ItemState& state) {
  for (const ItemState s : {ItemState::Pending, ItemState::Pass, ItemState::Fail}) {
    if (text == ItemStateName(s)) {
      state = s;
      return true;
    }
  }
  return false;
}

bool ParseVerdict(std::string_view text, Verdict& verdict) {
  for (const Verdict v : {Verdict::Pass, Verdict::Fail}) {
    if (text == VerdictName(v)) {
      verdict = v;
      return true;
    }
  }
  return false;
}
