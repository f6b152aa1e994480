/*
 * Compares the 99th-percentile interval with a multiple of the median, and at the end separates a
 * slow tablet from late reads.
 */
#include "qc/check/ReportIntervalsRule.h"

#include "qc/check/RuleText.h"

TimingRule::Judgement ReportIntervalsRule::Final(const TimingFigures& f) const {
  const double limit = m_factor * static_cast<double>(f.medianNs);
  // With a factor of 1.5 and a 5 ms median the limit is 7.5 ms: a p99 of 9 ms that falls to 6 ms
  // without the late reads gives Error, one that stays at 8 ms gives Fail.
  if (f.lateReads > 0 && static_cast<double>(f.p99WithoutLateNs) <= limit) {
    return {ItemState::Error,
            Format("station busy: %llu reads late; p99 %.2f ms as read, %.2f ms without them, median %.2f ms (at "
                   "most %g x)",
                   static_cast<unsigned long long>(f.lateReads), static_cast<double>(f.p99Ns) / 1e6,
                   static_cast<double>(f.p99WithoutLateNs) / 1e6, static_cast<double>(f.medianNs) / 1e6, m_factor)};
  }
  return {ItemState::Fail, Judge(f).figure};
}

TimingRule::Judgement ReportIntervalsRule::Judge(const TimingFigures& f) const {
  const bool ok = static_cast<double>(f.p99Ns) <= m_factor * static_cast<double>(f.medianNs);
  return {ok ? ItemState::Pass : ItemState::Pending,
          Format("p99 %.2f ms, median %.2f ms (at most %g x)", static_cast<double>(f.p99Ns) / 1e6,
                 static_cast<double>(f.medianNs) / 1e6, m_factor)};
}
