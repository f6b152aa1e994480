#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qc/check/CheckResult.h"

// What the test reports (app/TestReport.h) draw, taken from stored results
// alone: the figures of the items as the rules wrote them, the report timing
// and the golden-model entry the check used. No Qt here.

// The limits a check was judged by: the golden-model entry the result keeps,
// read as QcModels.json's entries are; a field the entry leaves out has the
// golden model's default.
struct ReportLimits {
  bool fromEntry = false;  // false: the result keeps no readable entry (defaults)
  double minRateHz = 0;
  double maxRateHz = 0;
  double p99Factor = 0;
  double maxGapMs = 0;
  double pressurePercent = 0;

  bool operator==(const ReportLimits&) const = default;
};
ReportLimits LimitsOf(const CheckResult& result);

// The pen pressure item's figure, "peak 7900 of 8191, needs 7781 (95 %)".
struct PressureFigure {
  int peak = 0;
  unsigned max = 0;
  int needed = 0;
  double percent = 0;
};
std::optional<PressureFigure> ParsePressureFigure(std::string_view figure);

// The pen corners item's figure, "all four" or "2 of 4, missing top left,
// bottom right": per corner (top left, top right, bottom right, bottom left)
// whether it was reached.
std::optional<std::vector<bool>> ParseCornersFigure(std::string_view figure);
extern const char* const kCornerNames[4];

// The item of that name, or nullptr.
const CheckItem* FindItem(const CheckResult& result, std::string_view name);

// "V1k2" and its display name, "V1k2 (Demo tablet)"; "(none)" without a code.
std::string ModelText(const CheckResult& result);

// Counts of ended checks. The yield is the share of PASS among the checks
// that judged the unit (PASS and FAIL): ERROR and ABORTED are the station's
// or the operator's, never the unit's.
struct VerdictCounts {
  int64_t checked = 0;
  int64_t pass = 0;
  int64_t fail = 0;
  int64_t error = 0;
  int64_t aborted = 0;

  void Add(Verdict verdict);
  // PASS / (PASS + FAIL) in percent; nothing when no unit was judged.
  std::optional<double> yieldPercent() const;
};

// A shift's or a day's checks at a glance.
struct ShiftSummary {
  VerdictCounts total;
  std::map<std::string, VerdictCounts> byModel;    // ModelText()
  std::map<std::string, VerdictCounts> byStation;  // "(none)" for an empty name
  // Failed items by how often they failed, most often first (ties by name).
  std::vector<std::pair<std::string, int64_t>> failedItems;
  // One value per check that measured it (PASS and FAIL checks only: an
  // ERROR or ABORTED check's figures are not the unit's).
  std::vector<double> rateHz;           // at the median interval
  std::vector<double> p99OverMedian;    // the 99th-percentile interval in medians
  std::vector<double> pressurePercent;  // the pressure peak in % of the model's maximum
  // The distinct limits of the checks counted, for the distributions' lines.
  std::vector<ReportLimits> limits;
  int64_t firstStartUtcMs = 0;  // of the checks counted; 0 without any
  int64_t lastStartUtcMs = 0;
};

class ShiftSummaryBuilder {
 public:
  void Add(const CheckResult& result);
  ShiftSummary Take();

 private:
  ShiftSummary m_summary;
  std::map<std::string, int64_t> m_failed;
};
