/*
 * Keeps one flag per turning direction, so that the second direction seen, whichever it is,
 * completes the item.
 */
#pragma once

#include "qc/check/ICheckRule.h"

// "dial": the dial steps both ways.
class DialRule final : public ICheckRule {
 public:
  void Begin(CheckSheet& sheet) override;
  void OnEvent(const CheckEvent& event) override;
  void Finish() override;

 private:
  CheckSheet* m_sheet = nullptr;
  int m_item = -1;
  bool m_clockwise = false;
  bool m_counterClockwise = false;
};
