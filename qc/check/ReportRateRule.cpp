/*
 * Checks the rate at the median interval against an inclusive range; a 5 ms median gives 200 Hz.
 */
#include "qc/check/ReportRateRule.h"

#include "qc/check/RuleText.h"

TimingRule::Judgement ReportRateRule::Judge(const TimingFigures& f) const {
  const double rate = f.rateHz();
  return {rate >= m_min && rate <= m_max ? ItemState::Pass : ItemState::Pending,
          Format("%.1f Hz (%g..%g Hz)", rate, m_min, m_max)};
}
