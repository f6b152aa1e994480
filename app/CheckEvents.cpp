/*
 * Turns a checklist item or a check's result into a JSON object for the trace; writing it out is
 * left to the caller.
 */
#include "app/CheckEvents.h"

#include <QString>

Json::Value CheckItemEvent(const CheckItem& item) {
  Json::Value event;
  event["kind"] = "check";
  event["item"] = item.name;
  event["state"] = ItemStateName(item.state);
  event["figure"] = item.figure;
  return event;
}

Json::Value VerdictEvent(const CheckResult& result) {
  Json::Value event;
  event["kind"] = "verdict";
  event["verdict"] = VerdictName(result.verdict);
  event["serial"] = result.serial;
  // Created as an array up front, so a result without failed items gives [] and not null.
  Json::Value failed(Json::arrayValue);
  for (const std::string& name : result.FailedItems()) {
    failed.append(name);
  }
  event["failed"] = failed;
  event["resultId"] = result.resultId;
  event["rdCode"] = QString::fromStdU16String(result.identity.rdCode).toStdString();
  return event;
}
