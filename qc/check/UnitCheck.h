#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/QcModels.h"
#include "device/DeviceInfo.h"
#include "qc/check/CheckResult.h"
#include "qc/check/CheckSheet.h"
#include "qc/check/CheckTrail.h"
#include "qc/check/ICheckRule.h"
#include "qc/check/PenTiming.h"

// The check of one unit against its golden model: every report the station
// read from the unit, in order, with its read time, goes through the rules
// of RuleCatalog; the report timing is measured here (PenTiming) and given
// to them about once a second.
//
// The verdict: PASS as soon as every item passed. An item that fails shows at
// once (Listener::failing) but the check goes on collecting until it ends
// (the unit unplugged, the operator's End check, the next unit), so the
// result names every fault. At the end pending items fail with what they
// missed, and the outcome is FAIL when any item failed, else ERROR when the
// station could not judge an item (no golden model, too busy). A check cut
// short by the program closing is ABORTED, its pending items left pending.
// Listener::ended is called exactly once per check.
//
// Thread: one owner (the GUI thread in the window, the probe's thread).
class UnitCheck {
 public:
  struct Listener {
    // An item appeared (stateChanged true) or its state or figure changed.
    std::function<void(const CheckItem& item, bool stateChanged)> itemChanged;
    // The first item failed (the check goes on).
    std::function<void(const CheckItem& item)> failing;
    // The check ended; the result is complete but for the station, the
    // account, the serial and the source, which the caller adds.
    std::function<void(const CheckResult& result)> ended;
  };
  // Milliseconds since 1970-01-01 UTC.
  using UtcClock = std::function<int64_t()>;

  struct Start {
    DeviceInfo identity;
    int battery = 0;
    // False when the reports come from a recording that did not keep the
    // unit's identity.
    bool identityKnown = true;
    // The golden models, or nullptr with the reason there are none (empty
    // when no file was found).
    std::shared_ptr<const QcModels> models;
    std::string modelsProblem;
    // An R&D code whose golden model is used whatever the unit says (a
    // replay of a recording made by another tool); empty: the unit's own.
    std::string modelOverride;
  };

  // Restart: the operator checks the same unit again; the check under way
  // ends FAIL when an item has failed already (the evidence stands, and the
  // pending items fail as at the operator's end), else ABORTED.
  enum class EndReason { Unplugged, Operator, NextUnit, Shutdown, Restart };

  explicit UnitCheck(UtcClock clock = {});

  void setListener(Listener listener) { m_listener = std::move(listener); }

  // A unit connected: a new check begins (one still in progress ends first,
  // as for the next unit).
  void Begin(const Start& start);
  // One report of the unit as read; reportKind: the connection's (0: ids 7
  // and 8, 1: key reports with id 0x80).
  void OnReport(const uint8_t* bytes, int length, uint32_t reportKind, int64_t readNs);
  // Reports the station read but could not give to the check (its queue was
  // full): the check cannot vouch for the unit any more.
  void OnReportsLost(uint64_t count);
  // About once a second: the report timing so far to the timing items.
  void Tick();
  void End(EndReason reason);

  Verdict verdict() const { return m_verdict; }
  bool inProgress() const { return m_verdict == Verdict::InProgress; }
  // Under way with an item failed already.
  bool failing() const { return m_failing; }
  const std::vector<CheckItem>& items() const { return m_sheet.items(); }
  // The check under way or the last one (items, identity, times, verdict).
  CheckResult result() const;
  const GoldenModel* model() const { return m_model; }
  // The report timing of the check so far.
  TimingFigures timing() const { return m_timing.Figures(); }
  // What the pictures of the check show so far (the histogram is counted
  // at each call: about once a second, not per report).
  CheckPictureData pictures() const { return m_trail.Data(m_timing); }

  static int64_t SystemUtcMs();
  // A new random (version 4) UUID, lower case with hyphens.
  static std::string NewResultId();

 private:
  void Evaluate();
  void Finish(Verdict verdict);

  UtcClock m_clock;
  Listener m_listener;
  std::shared_ptr<const QcModels> m_models;  // keeps m_model alive
  const GoldenModel* m_model = nullptr;
  CheckSheet m_sheet;
  std::vector<std::unique_ptr<ICheckRule>> m_rules;
  PenTiming m_timing;
  CheckTrail m_trail;
  CheckResult m_result;
  Verdict m_verdict = Verdict::None;
  bool m_failing = false;
  int m_lostItem = -1;
  uint64_t m_lost = 0;
};
