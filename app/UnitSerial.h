#pragma once

#include <string>

// The longest serial number a result keeps (as long as one typed in).
inline constexpr int kMaxSerialLength = 128;

// A serial number the unit reported, as a result keeps it and the probe
// prints it: printable characters only (no line end or escape sequence from
// a unit reaches a terminal or a log), trimmed, at most kMaxSerialLength
// characters.
std::string CleanSerial(const std::string& reported);
