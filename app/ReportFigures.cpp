/*
 * Turns stored check results back into numbers and sums them up over many checks. The parsers read
 * the items' figure texts and return nothing when a text does not fit, so that such a figure is
 * left out instead of counted as zero. ShiftSummaryBuilder::Add is called for each result and
 * draws on these helpers; Take comes last and moves the summary out, so another summary needs a
 * new builder.
 */
#include "app/ReportFigures.h"

#include <algorithm>
#include <cstdio>

#include "config/QcModels.h"
#include "config/TextConversions.h"

// The order is the index order of the vector ParseCornersFigure returns, and the spelling must
// match the names in the figure text.
const char* const kCornerNames[4] = {"top left", "top right", "bottom right", "bottom left"};

ReportLimits LimitsOf(const CheckResult& result) {
  const GoldenModel defaults;
  // Filled by position, so the values must follow the field order of ReportLimits, here and in the
  // last return.
  ReportLimits limits{
      false, defaults.minRateHz, defaults.maxRateHz, defaults.p99Factor, defaults.maxGapMs, defaults.pressurePercent};
  if (result.goldenModel.empty()) return limits;
  // The entry is read as the golden-model file's own entries are, so its
  // limits mean here what they meant to the check.
  const QcModelsLoad load =
      ParseQcModels("{\"version\":1,\"models\":{\"X\":" + result.goldenModel + "}}", "the stored entry");
  // Anything but exactly one model falls back to the defaults, with fromEntry left false.
  if (!load.models || load.models->byRdCode.size() != 1) return limits;
  const GoldenModel& model = load.models->byRdCode.begin()->second;
  return {true, model.minRateHz, model.maxRateHz, model.p99Factor, model.maxGapMs, model.pressurePercent};
}

std::optional<PressureFigure> ParsePressureFigure(std::string_view figure) {
  PressureFigure f;
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string text(figure);
  int consumed = 0;
  // %n does not count towards the 4. It is reached only if the closing "%)" matched, so consumed
  // stays 0 for a cut-off text and falls short of the size when more text follows.
  if (std::sscanf(text.c_str(), "peak %d of %u, needs %d (%lf %%)%n", &f.peak, &f.max, &f.needed, &f.percent,
                  &consumed) != 4 ||
      consumed != static_cast<int>(text.size())) {
    return std::nullopt;
  }
  return f;
}

std::optional<std::vector<bool>> ParseCornersFigure(std::string_view figure) {
  if (figure == "all four") return std::vector<bool>(4, true);
  constexpr std::string_view kMissing = " of 4, missing ";
  const std::size_t at = figure.find(kMissing);
  if (at == std::string_view::npos) return std::nullopt;
  // Starts with every corner reached and clears the named ones: "2 of 4, missing top left, bottom
  // right" gives false, true, false, true.
  std::vector<bool> reached(4, true);
  std::string_view rest = figure.substr(at + kMissing.size());
  int missing = 0;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    // For the last name comma is npos, and substr then takes all that remains.
    const std::string_view name = rest.substr(0, comma);
    const auto* corner = std::find(std::begin(kCornerNames), std::end(kCornerNames), name);
    if (corner == std::end(kCornerNames)) return std::nullopt;
    reached[static_cast<std::size_t>(corner - std::begin(kCornerNames))] = false;
    ++missing;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  // The count before the names must agree with them.
  if (figure.substr(0, at) != std::to_string(4 - missing)) return std::nullopt;
  return reached;
}

const CheckItem* FindItem(const CheckResult& result, std::string_view name) {
  // The pointer returned leads into result.items, so it is valid only while that vector lives
  // unchanged.
  const auto item =
      std::find_if(result.items.begin(), result.items.end(), [name](const CheckItem& i) { return i.name == name; });
  return item == result.items.end() ? nullptr : &*item;
}

std::string ModelText(const CheckResult& result) {
  const std::string code = WideToUtf8(result.identity.rdCode);
  if (code.empty()) return "(none)";
  return result.modelName.empty() ? code : code + " (" + result.modelName + ")";
}

void VerdictCounts::Add(Verdict verdict) {
  // Counted for None and InProgress too, so checked can exceed the sum of the other four.
  ++checked;
  switch (verdict) {
    case Verdict::Pass:
      ++pass;
      break;
    case Verdict::Fail:
      ++fail;
      break;
    case Verdict::Error:
      ++error;
      break;
    case Verdict::Aborted:
      ++aborted;
      break;
    case Verdict::None:
    case Verdict::InProgress:
      break;
  }
}

std::optional<double> VerdictCounts::yieldPercent() const {
  // 8 PASS, 2 FAIL and 5 ERROR give 80 %, not 53 %.
  if (pass + fail == 0) return std::nullopt;
  return 100.0 * static_cast<double>(pass) / static_cast<double>(pass + fail);
}

void ShiftSummaryBuilder::Add(const CheckResult& result) {
  ShiftSummary& s = m_summary;
  // Must run before total.Add: checked is still 0 for the first result, which then sets both times
  // instead of being compared with the initial 0.
  if (s.total.checked == 0 || result.startUtcMs < s.firstStartUtcMs) s.firstStartUtcMs = result.startUtcMs;
  if (s.total.checked == 0 || result.startUtcMs > s.lastStartUtcMs) s.lastStartUtcMs = result.startUtcMs;
  s.total.Add(result.verdict);
  s.byModel[ModelText(result)].Add(result.verdict);
  s.byStation[result.station.empty() ? "(none)" : result.station].Add(result.verdict);
  for (const std::string& name : result.FailedItems()) ++m_failed[name];
  if (result.verdict != Verdict::Pass && result.verdict != Verdict::Fail) return;
  const ReportLimits limits = LimitsOf(result);
  // fromEntry takes part in the comparison, so defaults and an entry with equal numbers stay two
  // limits.
  if (std::find(s.limits.begin(), s.limits.end(), limits) == s.limits.end()) s.limits.push_back(limits);
  // Keeps a zero median out of the division; both lists then skip this check together.
  if (result.timing.medianNs > 0) {
    s.rateHz.push_back(result.timing.rateHz());
    s.p99OverMedian.push_back(static_cast<double>(result.timing.p99Ns) / static_cast<double>(result.timing.medianNs));
  }
  if (const CheckItem* pressure = FindItem(result, "pen pressure")) {
    if (const auto f = ParsePressureFigure(pressure->figure); f && f->max > 0) {
      // 100.0 comes first so that the division is done in floating point: 7900 of 8191 gives about
      // 96.4.
      s.pressurePercent.push_back(100.0 * f->peak / f->max);
    }
  }
}

ShiftSummary ShiftSummaryBuilder::Take() {
  m_summary.failedItems.assign(m_failed.begin(), m_failed.end());
  // The map delivers the names sorted, and the stable sort keeps that order among equal counts.
  std::stable_sort(m_summary.failedItems.begin(), m_summary.failedItems.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  m_failed.clear();
  return std::move(m_summary);
}
