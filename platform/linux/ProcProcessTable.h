#pragma once

#include <string>

#include "system/IProcessTable.h"

// The process table read from /proc (or another folder laid out like it, for
// tests): for each numeric entry, its comm, the file name of its exe link and
// the file name of argv[0] (either slash counts as a separator, for programs
// started under a Windows emulator).
class ProcProcessTable final : public IProcessTable {
 public:
  explicit ProcProcessTable(std::string procRoot = "/proc") : m_root(std::move(procRoot)) {}
  std::vector<std::vector<std::string>> ListProcessNames() override;

 private:
  std::string m_root;
};
