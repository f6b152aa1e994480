/*
 * Finds a program among the running processes by its whole name; one match under any of a
 * process's names is enough, and an empty table gives false.
 */
#include "system/IProcessTable.h"

#include <algorithm>

namespace {

// Bytes outside A to Z stay unchanged, whatever the locale.
std::string LowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace

bool IsProcessRunning(IProcessTable& table, const std::string& executableName) {
  const std::string wanted = LowerAscii(executableName);
  for (const auto& names : table.ListProcessNames()) {
    for (const auto& name : names) {
      if (LowerAscii(name) == wanted) {
        return true;
      }
    }
  }
  return false;
}
