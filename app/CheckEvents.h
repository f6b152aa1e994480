#pragma once

#include <json/value.h>

#include "qc/check/CheckResult.h"

// Trace events of the checklist (docs/trace-format.md).

// {"kind": "check", "item": ..., "state": "pass" | "fail" | "pending", "figure": ...}
Json::Value CheckItemEvent(const CheckItem& item);

// {"kind": "verdict", "verdict": "PASS" | "FAIL", "serial": ..., "failed": [...],
//  "resultId": ..., "rdCode": ...}
Json::Value VerdictEvent(const CheckResult& result);
