#pragma once

#include "qc/check/ICheckRule.h"

// "pen nib": the nib goes down and comes up again while the pen is in
// proximity. The report that says the pen has left (status 12) clears every
// bit by definition, so it is no evidence of the nib coming up: a nib stuck
// down fails ("nib never lifted").
class PenNibRule final : public ICheckRule {
 public:
  void Begin(CheckSheet& sheet) override;
  void OnEvent(const CheckEvent& event) override;
  void Finish() override;

 private:
  CheckSheet* m_sheet = nullptr;
  int m_item = -1;
  bool m_down = false;
  bool m_up = false;
};
