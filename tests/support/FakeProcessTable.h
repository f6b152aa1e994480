#pragma once

#include <string>
#include <vector>

#include "system/IProcessTable.h"

// A process table with the names the test sets (none by default).
class FakeProcessTable final : public IProcessTable {
 public:
  std::vector<std::vector<std::string>> ListProcessNames() override { return names; }
  std::vector<std::vector<std::string>> names;
};
