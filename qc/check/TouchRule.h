#pragma once

#include "qc/check/ICheckRule.h"

// "touch": the touch surface reports a point.
class TouchRule final : public ICheckRule {
 public:
  void Begin(CheckSheet& sheet) override;
  void OnEvent(const CheckEvent& event) override;
  void Finish() override;

 private:
  CheckSheet* m_sheet = nullptr;
  int m_item = -1;
};
