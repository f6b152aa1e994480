#pragma once

#include <json/value.h>

#include <optional>
#include <string>

#include "qc/check/CheckResult.h"

// A check result as JSON: the form of the fallback file (one result a line).
//
// {"resultId": "...", "station": "...", "account": "...", "serial": "...",
//  "serialPending": false,
//  "startedUtc": "2026-03-01T08:15:30.250Z", "endedUtc": "...",
//  "verdict": "PASS" | "FAIL" | "ERROR" | "ABORTED", "failed": ["express key 3", ...],
//  "source": "device" | "simulated" | "replay", "sourceFile": "...", "sourceSha256": "...",
//  "programVersion": "...", "modelName": "...", "goldenModel": "{...}",
//  "identity": {"rdCode": ..., "oemCode": ..., "firmwareDate": ...,
//               "secondaryFirmwareDate": ..., "vendorId": n, "productId": n,
//               "maxX": n, "maxY": n, "maxPressure": n, "lpi": n,
//               "penButtonCount": n, "expressKeyCount": n, "softKeyCount": n,
//               "paramBytes": [n, n, n], "reportKind": n},
//  "timing": {"intervals": n, "minNs": n, "medianNs": n, "p99Ns": n,
//             "maxNs": n, "jitterNs": x, "gaps": n, "rateHz": x,
//             "heldEpisodes": n, "heldIntervals": n, "heldMaxNs": n,
//             "unclearEpisodes": n, "unclearMaxNs": n},
//  "items": [{"name": ..., "state": "pass" | "fail" | "pending" | "error", "figure": ...}]}
//
// Lines written before serialPending, the source fields, programVersion,
// modelName, goldenModel and the station's hold-ups were kept lack them:
// they read as false, "device", empty and 0.

Json::Value ItemsToJson(const std::vector<CheckItem>& items);
// The compact form the station's store and the exports hold:
// [["name", "state", "figure"], ...].
std::string ItemsToRowsText(const std::vector<CheckItem>& items);
std::optional<std::vector<CheckItem>> ItemsFromRowsText(std::string_view text);
Json::Value ResultToJson(const CheckResult& result);

// Nothing when the value is not a result of this form (a field missing or of
// the wrong type, a verdict that is not an outcome, a bad time).
std::optional<CheckResult> ResultFromJson(const Json::Value& value);
std::optional<std::vector<CheckItem>> ItemsFromJson(const Json::Value& value);

// One line of compact JSON (no newline), UTF-8 as it is.
std::string CompactJson(const Json::Value& value);
// Parses JSON text with a small nesting limit; nothing on any mistake.
std::optional<Json::Value> ParseJson(std::string_view text);
