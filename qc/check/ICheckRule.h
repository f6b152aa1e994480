#pragma once

#include <cstdint>

#include "device/ReportFields.h"
#include "qc/check/CheckResult.h"
#include "qc/check/TimingFigures.h"

class CheckSheet;

// One report of the unit as the check sees it: decoded once, by the same
// functions the screen uses, for every rule.
struct CheckEvent {
  enum class Kind { Pen, Keys, Slider, Dial, Touch, Other };
  Kind kind = Kind::Other;
  int64_t readNs = 0;  // when the station read it (monotonic clock)
  PenSample pen;       // Pen; Touch: the touch point in x and y
  // Keys: bit i set while key i + 1 is down. The express-key reports
  // (byte 1 0xE0 or 0xE2) and the key reports with id 0x80 both come as
  // this, so one rule judges keys whichever way a unit sends them.
  uint64_t keys = 0;
  int slider = 0;  // Slider: the position
  int dial = 0;    // Dial: +1 clockwise, -1 counter-clockwise, 0 none
};

// A rule of the check: it owns one or more items of the sheet and judges
// them from the unit's reports and the report timing. Each rule lives in a
// file of its own; RuleCatalog says which rules a golden model gets.
class ICheckRule {
 public:
  virtual ~ICheckRule() = default;
  // The check begins: add the rule's items to the sheet (which outlives the
  // rule) and judge what is known already.
  virtual void Begin(CheckSheet& sheet) = 0;
  // Every report of the unit, in the order read.
  virtual void OnEvent(const CheckEvent& /*event*/) {}
  // The report timing over the check so far (about once a second, and at
  // the end).
  virtual void OnTiming(const TimingFigures& /*timing*/) {}
  // The check ends with the unit's evidence complete (unplugged, ended by
  // the operator, the next unit): every item still pending gets its final
  // state and a figure that names what was missing.
  virtual void Finish() {}
};
