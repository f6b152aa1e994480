/*
 * Judges the tablet's longest silence: TimingRule asks Decided first on each update, and comes to
 * Judge only when neither limit is broken and enough intervals are in.
 */
#include "qc/check/ReportGapsRule.h"

#include "qc/check/RuleText.h"

TimingRule::Judgement ReportGapsRule::Decided(const TimingFigures& f) const {
  if (f.intervals > 0 && f.maxNs > m_maxGapNs) {
    return {ItemState::Fail, Format("longest %s (at most %g ms)", Ms(f.maxNs).c_str(), m_maxGapMs)};
  }
  // Comes second, so a gap known to be the tablet's fails even beside an unclear hold-up.
  if (f.unclearMaxNs > m_maxGapNs) {
    return {ItemState::Error, "station busy: reads held up " + Ms(f.unclearMaxNs)};
  }
  return {};
}

TimingRule::Judgement ReportGapsRule::Judge(const TimingFigures& f) const {
  std::string figure = Format("longest %s (at most %g ms)", Ms(f.maxNs).c_str(), m_maxGapMs);
  if (f.heldEpisodes > 0) {
    figure += Format("; station held reads up %llu times, up to %s", static_cast<unsigned long long>(f.heldEpisodes),
                     Ms(f.heldMaxNs).c_str());
  }
  return {ItemState::Pass, std::move(figure)};
}
