/*
 * Turns the stored results of a day or shift into the panel's figures. DayStartUtcMs gives the
 * cut-off, LoadDay streams the store's results from there through one DayTally, and
 * DayTally::summary puts the tally into display order; DayCountsEvent turns such a summary into a
 * trace event. The tally depends on the order of the Add calls: the first judged check seen for a
 * unit decides its yield, and the last results added are taken as the newest.
 */
#include "app/DaySummary.h"

#include <QFileInfo>
#include <algorithm>

#include "config/TextConversions.h"
#include "store/SqliteResultStore.h"

void DayTally::Add(const CheckResult& result) {
  ++m_counts.checked;
  switch (result.verdict) {
    case Verdict::Pass:
      ++m_counts.pass;
      break;
    case Verdict::Fail:
      ++m_counts.fail;
      break;
    case Verdict::Error:
      ++m_counts.error;
      break;
    case Verdict::Aborted:
      ++m_counts.aborted;
      break;
    case Verdict::None:
    case Verdict::InProgress:
      break;  // a store holds ended checks only
  }
  m_last.push_back(result);
  while (m_last.size() > m_lastShown) {
    m_last.pop_front();
  }

  const bool judged = result.verdict == Verdict::Pass || result.verdict == Verdict::Fail;
  if (!judged) return;
  // A unit is its model's and its serial: two models may number their units alike.
  const std::string model = WideToUtf8(result.identity.rdCode);
  // The newline keeps model and serial apart: without it model "A" with serial "B1" and model "AB"
  // with serial "1" would share a key. A result without a settled serial is keyed by its own id,
  // so it never merges with another.
  const std::string key =
      result.serial.empty() || result.serialPending ? "#" + result.resultId : model + "\n" + result.serial;
  Unit& unit = m_units[{key, result.source}];
  // A unit that fails and then passes a recheck adds 1 to units and 0 to firstPass; the recheck
  // still counts in checked and pass above.
  if (unit.judged) return;  // only its first judged check counts
  unit.judged = true;
  const std::pair<std::string, ResultSourceKind> rowKey{model, result.source};
  auto row = m_rows.find(rowKey);
  if (row == m_rows.end()) {
    // m_rows holds positions in the yield vector, which stay valid as it grows.
    row = m_rows.emplace(rowKey, m_counts.yield.size()).first;
    m_counts.yield.push_back({rowKey.first, rowKey.second, 0, 0});
  }
  DaySummary::ModelYield& yield = m_counts.yield[row->second];
  ++yield.units;
  if (result.verdict == Verdict::Pass) ++yield.firstPass;
}

DaySummary DayTally::summary() const {
  // Sorts a copy: reordering m_counts.yield itself would make the positions in m_rows point at
  // other models' rows.
  DaySummary out = m_counts;
  std::stable_sort(out.yield.begin(), out.yield.end(), [](const auto& a, const auto& b) {
    return a.model != b.model ? a.model < b.model : static_cast<int>(a.source) < static_cast<int>(b.source);
  });
  out.last.assign(m_last.rbegin(), m_last.rend());
  return out;
}

DayLoad LoadDay(const std::string& database, int64_t sinceUtcMs, std::size_t lastShown, int busyTimeoutMs) {
  DayLoad load;
  DayTally tally(lastShown);
  if (!QFileInfo::exists(QString::fromStdString(database))) {
    return load;  // nothing kept yet
  }
  SqliteResultStore store(database, busyTimeoutMs);
  load.status = store.Open(SqliteResultStore::Mode::ReadOnly);
  if (!load.status.ok()) return load;
  ResultFilter filter;
  filter.sinceUtcMs = sinceUtcMs;
  load.status = store.Query(filter, [&tally](const CheckResult& result) {
    tally.Add(result);
    return true;
  });
  // A query that fails half-way leaves the summary empty, so partial counts never go out with the
  // error.
  if (load.status.ok()) load.summary = tally.summary();
  return load;
}

int64_t DayStartUtcMs(const QDateTime& now, const std::vector<QTime>& shiftStarts) {
  const QDateTime local = now.toLocalTime();
  const std::vector<QTime> starts = shiftStarts.empty() ? std::vector<QTime>{QTime(0, 0)} : shiftStarts;
  // Yesterday's starts are all before now, so one of them at least counts.
  QDateTime latest = QDateTime(local.date().addDays(-1), QTime(0, 0), Qt::LocalTime);
  for (const QDate day : {local.date().addDays(-1), local.date()}) {
    for (const QTime& time : starts) {
      const QDateTime start(day, time, Qt::LocalTime);
      // With starts at 06:00, 14:00 and 22:00 and now at 03:00, today's three are still ahead, so
      // yesterday's 22:00 wins. The starts need not be sorted.
      if (start <= local && start > latest) latest = start;
    }
  }
  return latest.toMSecsSinceEpoch();
}

std::vector<QTime> ShiftStartTimes(const std::vector<int>& minutes) {
  std::vector<QTime> times;
  times.reserve(minutes.size());
  // 870 minutes becomes 14:30.
  for (const int m : minutes) times.emplace_back(m / 60, m % 60);
  return times;
}

Json::Value DayCountsEvent(const DaySummary& summary, int64_t sinceUtcMs) {
  Json::Value event;
  event["kind"] = "dayCounts";
  event["since"] = QDateTime::fromMSecsSinceEpoch(sinceUtcMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
  event["checked"] = summary.checked;
  event["pass"] = summary.pass;
  event["fail"] = summary.fail;
  event["error"] = summary.error;
  event["aborted"] = summary.aborted;
  Json::Value yield(Json::arrayValue);
  for (const DaySummary::ModelYield& row : summary.yield) {
    Json::Value entry;
    entry["model"] = row.model;
    entry["source"] = ResultSourceName(row.source);
    entry["units"] = row.units;
    entry["firstPass"] = row.firstPass;
    yield.append(entry);
  }
  event["yield"] = yield;
  return event;
}
