#pragma once

#include <cstdint>
#include <string>

// Figures for people, written alike by every rule.

// printf into a std::string (figures are short; 256 bytes at most).
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);
// Milliseconds with one decimal, from nanoseconds: "117.8 ms".
std::string Ms(int64_t ns);
