#pragma once

#include <QString>
#include <QWidget>

#include "qc/check/CheckResult.h"

class ChecklistPanel;
class DayPanel;
class QLabel;
class QToolButton;

// What the checklist's dock holds: the checklist with the day panel under
// it, or, folded, a slim strip with the verdict and how many items are
// pending, so the canvas keeps the width on a small screen. The dock's width
// is fixed either way (the canvas beside it is sized once per fold, not at
// every step of a check).
//
// Thread: the GUI thread.
class CheckDock final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;       // unfolded: the checklist's width
  static constexpr int kFoldedWidth = 96;  // folded: the strip's
  // Screens narrower than this (available width, in pixels) start folded.
  static constexpr int kFoldBelowScreenWidth = 1440;

  // Takes both panels as its children.
  CheckDock(ChecklistPanel* checklist, DayPanel* day, QWidget* parent = nullptr);

  void setFolded(bool folded);
  bool folded() const { return m_folded; }
  // The check shown (CheckStation::checkShown): the strip's verdict and count.
  void ShowCheck(Verdict verdict, int pending);

  // What the strip shows, for tests.
  QString stripVerdictText() const;
  QString stripPendingText() const;

 signals:
  // The operator asked from the strip to unfold it (its button).
  void unfoldAsked();

 private:
  bool m_folded = false;
  QWidget* m_full;
  QWidget* m_strip;
  QLabel* m_verdict;
  QLabel* m_pending;
  QToolButton* m_unfold;
};
