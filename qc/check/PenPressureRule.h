#pragma once

#include <cstdint>
#include <string>

#include "config/QcModels.h"
#include "qc/check/ICheckRule.h"

// "pen pressure": the pressure reaches the golden model's share of the full
// scale at least once; pressure reported with the nib up is a fault. The
// figure gives the exact counts ("peak 7780 of 8191, needs 7782 (95 %)"), so
// a failing peak never reads as its threshold.
class PenPressureRule final : public ICheckRule {
 public:
  explicit PenPressureRule(const GoldenModel& model);
  void Begin(CheckSheet& sheet) override;
  void OnEvent(const CheckEvent& event) override;
  void Finish() override;

 private:
  std::string Figure() const;

  uint32_t m_maxPressure;
  double m_percent;
  int32_t m_needed;
  CheckSheet* m_sheet = nullptr;
  int m_item = -1;
  int32_t m_peak = 0;
};
