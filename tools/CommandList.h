#pragma once

#include <QString>
#include <string>
#include <vector>

namespace Json {
class Value;
}

// The description list of cmd.cfg: a JSON array of {"cmd", "value",
// "describ"}; elements missing a key or holding values that do not convert
// are left out (one line for each in *problems, when given). Each entry is
// followed by an empty line. The description is shown as it is written.
QString BuildCommandList(const Json::Value& root, std::vector<std::string>* problems = nullptr);
// The list from the file at path; empty when it is missing or not valid JSON
// (then, too, a line in *problems saying why).
QString LoadCommandList(const std::string& path, std::vector<std::string>* problems = nullptr);

// Text of a digits box to an integer: decimal, leading blanks and one sign
// accepted, up to the first non-digit; 0 without digits; clamped to the
// signed 32-bit range.
int32_t TextToInt(const QString& text);
