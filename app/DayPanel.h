#pragma once

#include <QDialog>
#include <QString>
#include <QTime>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/DaySummary.h"

class QLabel;
class QTableWidget;
class QThread;
class Trace;

// The day at a glance, under the checklist in its dock: the counts since the
// start of the day (or shift) - checked, PASS, FAIL, ERROR, ABORTED - the
// first-pass yield per model (DaySummary says how it is counted), and the
// last results (time, serial, model, verdict, failed items); a result opens
// its details, every item with its state and figure.
//
// The counts come from the station's SQLite store, read on a thread of its
// own (LoadDay): at start, after each result is kept (Refresh), and when the
// day or shift turns over (OnTick). A refresh asked for while a read is under
// way runs once that read ends, so the panel always ends with the store's
// latest. The GUI thread never waits for the read, except when the panel is
// destroyed while one is under way (at shut-down): the read is bounded by
// the store's busy timeout.
//
// Thread: the GUI thread owns the panel and everything in it; the read's
// thread touches only its own DayLoad, handed over when it finishes.
class DayPanel final : public QWidget {
  Q_OBJECT

 public:
  struct Services {
    std::string database;  // the station's results.sqlite; empty: no store (the panel says so)
    Trace* trace = nullptr;
    // QC.cfg's ShiftStart: local times of day at which a shift begins; none:
    // the day begins at local midnight.
    std::vector<QTime> shiftStarts{};
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  };
  static constexpr std::size_t kLastShown = 8;
  static constexpr int kBusyTimeoutMs = 200;  // a locked store, per read

  explicit DayPanel(Services services, QWidget* parent = nullptr);
  ~DayPanel() override;
  DayPanel(const DayPanel&) = delete;
  DayPanel& operator=(const DayPanel&) = delete;

  // Reads the store again (a result was kept).
  void Refresh();
  // Once a second: reads again when the day or shift has turned over.
  void OnTick();
  // The shift starts (QC.cfg's ShiftStart) after the panel is made: counts
  // again from the latest of them.
  void SetShiftStarts(std::vector<QTime> starts);

  // What is shown, for tests and the window's screenshot.
  const DaySummary& summary() const { return m_summary; }
  QString titleText() const;  // "Today (since midnight)", "This shift (since 14:00)"
  QString countsText() const;
  QString yieldText() const;
  QString statusText() const;
  int lastCount() const;
  QString lastText(int row, int column) const;  // columns: time, serial, model, verdict, failed
  bool reading() const { return m_thread != nullptr; }
  int64_t sinceUtcMs() const { return m_sinceUtcMs; }
  // Opens the details of the shown result `row` (as a double click does);
  // returns the dialog (it deletes itself when closed), or nullptr.
  QDialog* OpenDetails(int row);

 signals:
  // A read has been shown (tests wait for it).
  void shown();

 private:
  void StartRead();
  void Show(const DayLoad& load);
  void Fill();  // shows m_summary

  Services m_services;
  int64_t m_sinceUtcMs = 0;
  DaySummary m_summary;
  bool m_everShown = false;
  int64_t m_tracedSinceUtcMs = -1;  // the start of the counts last traced
  bool m_again = false;             // a refresh was asked for while reading
  QThread* m_thread = nullptr;      // the read under way; joined when the panel goes
  QLabel* m_title;
  QLabel* m_counts;
  QLabel* m_yield;
  QTableWidget* m_last;
  QLabel* m_status;
};

// The details of one stored result: when, where, the unit, every item with its
// state and figure, the verdict.
class ResultDetailsDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit ResultDetailsDialog(const CheckResult& result, QWidget* parent = nullptr);
  QString headerText() const;
  int itemCount() const;
  QString itemText(int row, int column) const;  // columns: item, state, figure

 private:
  QLabel* m_header;
  QTableWidget* m_items;
};

// A stored result's start in local time, "hh:mm:ss", as the panel lists it.
QString LocalTimeText(int64_t utcMs);
