#pragma once

#include "config/QcModels.h"
#include "qc/check/TimingRule.h"

// "report rate": the tablet's median report rate in proximity lies within
// the golden model's range.
class ReportRateRule final : public TimingRule {
 public:
  explicit ReportRateRule(const GoldenModel& model)
      : TimingRule("report rate", model.minIntervals), m_min(model.minRateHz), m_max(model.maxRateHz) {}

 protected:
  Judgement Judge(const TimingFigures& timing) const override;

 private:
  double m_min;
  double m_max;
};
