#pragma once

#include <QString>
#include <string>

namespace Json {
class Value;
}

// The description list of cmd.cfg: a JSON array of {"cmd", "value",
// "describ"}; elements missing a key or holding values that do not convert
// are left out. Each entry is followed by an empty line.
QString BuildCommandList(const Json::Value& root);
// The list from the file at path; empty when it is missing or not valid JSON.
QString LoadCommandList(const std::string& path);

// Text of a digits box to an integer: decimal, leading blanks and one sign
// accepted, up to the first non-digit; 0 without digits; clamped to the
// signed 32-bit range.
int32_t TextToInt(const QString& text);
