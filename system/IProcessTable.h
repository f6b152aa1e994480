#pragma once

#include <string>
#include <vector>

// The running processes, as executable file names. A process may be listed
// under several names (its command name, its executable's file name and the
// file name of its first argument), so that a program started under an
// emulator is found by its own name too.
class IProcessTable {
 public:
  virtual ~IProcessTable() = default;
  // Empty when the table cannot be read.
  virtual std::vector<std::vector<std::string>> ListProcessNames() = 0;
};

// Whether a running process has the executable file name, compared without
// regard to the case of A to Z.
bool IsProcessRunning(IProcessTable& table, const std::string& executableName);
