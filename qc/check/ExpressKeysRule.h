#pragma once

#include <cstdint>
#include <vector>

#include "qc/check/ICheckRule.h"

// "express key 1" ... "express key N": each key is pressed alone and
// released. Keys come as express-key reports or as key reports with id 0x80,
// judged alike. A report with several keys down passes none of them (two
// keys shorted together look like that), and a key that never comes up
// again fails by name ("never released"); the figure of a key seen only
// together with others names them.
class ExpressKeysRule final : public ICheckRule {
 public:
  explicit ExpressKeysRule(int keyCount) : m_keyCount(keyCount > 64 ? 64 : keyCount) {}
  void Begin(CheckSheet& sheet) override;
  void OnEvent(const CheckEvent& event) override;
  void Finish() override;

 private:
  int m_keyCount;
  CheckSheet* m_sheet = nullptr;
  int m_first = -1;
  uint64_t m_down = 0;       // down in the last key report
  uint64_t m_aloneDown = 0;  // keys down alone and not yet seen up since
  uint64_t m_passed = 0;
  std::vector<uint64_t> m_with;  // per key: the keys seen down together with it
};
