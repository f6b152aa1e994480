#pragma once

#include "config/QcModels.h"
#include "qc/check/TimingRule.h"

// "report intervals": the tablet's 99th-percentile interval is at most the
// golden model's factor times its median.
class ReportIntervalsRule final : public TimingRule {
 public:
  explicit ReportIntervalsRule(const GoldenModel& model)
      : TimingRule("report intervals", model.minIntervals), m_factor(model.p99Factor) {}

 protected:
  Judgement Judge(const TimingFigures& timing) const override;
  // Over the limit only because of single late reads (a late read of the
  // station looks like a late report of the tablet): ERROR, not FAIL.
  Judgement Final(const TimingFigures& timing) const override;

 private:
  double m_factor;
};
