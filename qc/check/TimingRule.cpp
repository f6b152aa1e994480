/*
 * Runs the shared course of a timing item: each update first looks for evidence that decides at
 * once, then for enough intervals, and only then asks the derived rule to judge. Finish settles an
 * item still pending from the last figures it was given, so the final update must come before it.
 */
#include "qc/check/TimingRule.h"

#include "qc/check/CheckSheet.h"
#include "qc/check/RuleText.h"

void TimingRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_item = sheet.Add(m_name);
  sheet.SetFigure(m_item, Waiting(TimingFigures{}));
}

TimingRule::Judgement TimingRule::Final(const TimingFigures& f) const {
  return {ItemState::Fail, Judge(f).figure};
}

std::string TimingRule::Waiting(const TimingFigures& f) const {
  return Format("%llu of %d intervals measured", static_cast<unsigned long long>(f.intervals), m_minIntervals);
}

void TimingRule::OnTiming(const TimingFigures& f) {
  // Kept because Finish receives no figures of its own.
  m_last = f;
  if (Judgement decided = Decided(f); decided.state != ItemState::Pending) {
    m_sheet->Set(m_item, decided.state, std::move(decided.figure));
    return;
  }
  if (f.intervals < static_cast<uint64_t>(m_minIntervals)) {
    m_sheet->Set(m_item, ItemState::Pending, Waiting(f));
    return;
  }
  Judgement judged = Judge(f);
  m_sheet->Set(m_item, judged.state, std::move(judged.figure));
}

void TimingRule::Finish() {
  if (m_sheet->state(m_item) != ItemState::Pending) {
    return;
  }
  const TimingFigures& f = m_last;
  if (f.intervals >= static_cast<uint64_t>(m_minIntervals)) {
    Judgement last = Final(f);
    m_sheet->Set(m_item, last.state, std::move(last.figure));
  } else if (f.intervals + f.heldIntervals >= static_cast<uint64_t>(m_minIntervals)) {
    m_sheet->Set(m_item, ItemState::Error,
                 Format("station busy: reads held up %s, %llu of %d intervals left to judge", Ms(f.heldMaxNs).c_str(),
                        static_cast<unsigned long long>(f.intervals), m_minIntervals));
  } else {
    m_sheet->Set(m_item, ItemState::Fail, Waiting(f));
  }
}
