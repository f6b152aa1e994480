#pragma once

#include "qc/check/ICheckRule.h"

// "battery": a Bluetooth unit's battery holds at least the golden model's
// charge when it connects.
class BatteryRule final : public ICheckRule {
 public:
  BatteryRule(int battery, int neededPercent) : m_battery(battery), m_needed(neededPercent) {}
  void Begin(CheckSheet& sheet) override;

 private:
  int m_battery;
  int m_needed;
};
