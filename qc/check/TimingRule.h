#pragma once

#include <string>

#include "qc/check/ICheckRule.h"

// What the timing items share: they judge the report timing over the whole
// check once enough of the tablet's intervals are measured, and until then
// say how many are. Stretches in which the station held its reads up are
// not the tablet's (TimingFigures): when too few intervals are left to judge
// because of them, the station was too busy and the item is an error
// ("station busy"), never a failure of the unit.
class TimingRule : public ICheckRule {
 public:
  void Begin(CheckSheet& sheet) final;
  void OnTiming(const TimingFigures& timing) final;
  void Finish() final;

 protected:
  TimingRule(const char* name, int minIntervals) : m_name(name), m_minIntervals(minIntervals) {}

  struct Judgement {
    ItemState state = ItemState::Pending;
    std::string figure;
  };
  // With enough intervals: Pass, or Pending while the figure is out of its
  // range (it fails when the check ends so).
  virtual Judgement Judge(const TimingFigures& timing) const = 0;
  // Evidence that decides at once, however few intervals were measured
  // (a gap): Fail or Error; Pending when there is none.
  virtual Judgement Decided(const TimingFigures& /*timing*/) const { return {}; }
  // At the end, with enough intervals, for an item still pending: FAIL with
  // Judge's figure, unless the rule knows the station explains it.
  virtual Judgement Final(const TimingFigures& timing) const;

 private:
  std::string Waiting(const TimingFigures& timing) const;

  const char* m_name;
  int m_minIntervals;
  CheckSheet* m_sheet = nullptr;
  int m_item = -1;
  TimingFigures m_last;
};
