#pragma once

#include "config/QcModels.h"
#include "qc/check/ICheckRule.h"

// "slider": the slider reaches both ends of the golden model's range.
class SliderRule final : public ICheckRule {
 public:
  explicit SliderRule(const GoldenModel& model) : m_min(model.sliderMin), m_max(model.sliderMax) {}
  void Begin(CheckSheet& sheet) override;
  void OnEvent(const CheckEvent& event) override;
  void Finish() override;

 private:
  int m_min;
  int m_max;
  CheckSheet* m_sheet = nullptr;
  int m_item = -1;
  int m_low = 256;
  int m_high = -1;
};
