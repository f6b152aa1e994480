#pragma once

#include <json/value.h>

#include <QDateTime>
#include <QTime>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qc/check/CheckResult.h"
#include "store/IResultStore.h"

// The day at a glance: what the station's store holds since the start of the
// day (or of the shift), counted for the day panel.
//
// First-pass yield, per model: of the units checked that day, how many passed
// their first judged check (PASS or FAIL). A unit is its model and serial; a
// result without a serial (none reported, none typed, or still being asked for) is a
// unit of its own. ERROR and ABORTED are the station's or the operator's, not
// the unit's: a unit's ERROR or ABORTED checks before its first judged one
// are passed over, and a unit with no judged check is not in the yield.
// Results of the built-in or a scenario's virtual tablet and replays of
// recordings are counted with the rest, but their yield is kept apart, on a
// row of their own marked with their source, so a demo never flatters the
// yield of real units.
struct DaySummary {
  int checked = 0;  // ended checks, whatever their verdict
  int pass = 0;
  int fail = 0;
  int error = 0;
  int aborted = 0;
  struct ModelYield {
    std::string model;  // the unit's R&D code as reported ("" when none)
    ResultSourceKind source = ResultSourceKind::Device;
    int units = 0;      // units with a judged check
    int firstPass = 0;  // of which passed their first judged check

    bool operator==(const ModelYield&) const = default;
  };
  std::vector<ModelYield> yield;  // by model, then source (device first)
  std::vector<CheckResult> last;  // the last results, newest first

  // Equal counts (the last results aside): whether the panel's figures changed.
  bool sameCounts(const DaySummary& other) const {
    return checked == other.checked && pass == other.pass && fail == other.fail && error == other.error &&
           aborted == other.aborted && yield == other.yield;
  }
};

// Counts results one at a time, oldest first, keeping only the last few whole:
// a day of results is never held in memory.
class DayTally {
 public:
  explicit DayTally(std::size_t lastShown) : m_lastShown(lastShown) {}
  void Add(const CheckResult& result);
  DaySummary summary() const;

 private:
  struct Unit {
    bool judged = false;
  };
  std::size_t m_lastShown;
  DaySummary m_counts;                                                     // without `last`
  std::map<std::pair<std::string, ResultSourceKind>, std::size_t> m_rows;  // model, source -> yield row
  std::map<std::pair<std::string, ResultSourceKind>, Unit> m_units;        // unit key, source -> its state
  std::deque<CheckResult> m_last;                                          // oldest first
};

// Reads the results begun at or after sinceUtcMs from the station's SQLite
// store (read-only: nothing is changed) and counts them. A store that does
// not exist yet is an empty day. Blocks on the disk: never on the GUI thread.
struct DayLoad {
  StoreStatus status;
  DaySummary summary;
};
DayLoad LoadDay(const std::string& database, int64_t sinceUtcMs, std::size_t lastShown, int busyTimeoutMs = 2000);

// The start of the day or shift that `now` (local time) is in, in UTC
// milliseconds: the latest of the shift starts (local times of day, today's
// or yesterday's) at or before now; with none, local midnight.
int64_t DayStartUtcMs(const QDateTime& now, const std::vector<QTime>& shiftStarts = {});

// QC.cfg's shift starts (QcConfig::shiftStartMinutes) as times of day.
std::vector<QTime> ShiftStartTimes(const std::vector<int>& minutes);

// The trace event "dayCounts" (docs/trace-format.md).
Json::Value DayCountsEvent(const DaySummary& summary, int64_t sinceUtcMs);
