/*
 * Formats figures through a fixed buffer; vsnprintf cuts longer text at 255 characters and still
 * terminates it.
 */
#include "qc/check/RuleText.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Ms(int64_t ns) {
  return Format("%.1f ms", static_cast<double>(ns) / 1e6);
}
