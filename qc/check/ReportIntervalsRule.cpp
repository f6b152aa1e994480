#include "qc/check/ReportIntervalsRule.h"

#include "qc/check/RuleText.h"

TimingRule::Judgement ReportIntervalsRule::Judge(const TimingFigures& f) const {
  const bool ok = static_cast<double>(f.p99Ns) <= m_factor * static_cast<double>(f.medianNs);
  return {ok ? ItemState::Pass : ItemState::Pending,
          Format("p99 %.2f ms, median %.2f ms (at most %g x)", static_cast<double>(f.p99Ns) / 1e6,
                 static_cast<double>(f.medianNs) / 1e6, m_factor)};
}
