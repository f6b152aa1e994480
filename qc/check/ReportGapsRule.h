#pragma once

#include <cstdint>

#include "config/QcModels.h"
#include "qc/check/TimingRule.h"

// "report gaps": the tablet is never silent for longer than the golden
// model's limit while the pen is in proximity. A gap of the tablet fails at
// once. A hold-up of the station's reader longer than the limit, which the
// reports read after it did not make up for, hides whether the tablet sent
// meanwhile: then the station cannot judge ("station busy: reads held up
// 118.0 ms").
class ReportGapsRule final : public TimingRule {
 public:
  explicit ReportGapsRule(const GoldenModel& model)
      : TimingRule("report gaps", model.minIntervals),
        m_maxGapNs(static_cast<int64_t>(model.maxGapMs * 1e6)),
        m_maxGapMs(model.maxGapMs) {}

 protected:
  Judgement Judge(const TimingFigures& timing) const override;
  Judgement Decided(const TimingFigures& timing) const override;

 private:
  int64_t m_maxGapNs;
  double m_maxGapMs;
};
