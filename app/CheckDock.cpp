/*
 * Switches one fixed-width widget between two children of a shared layout: the full view with both
 * panels, and a strip that sums up the check. ShowCheck writes the strip's labels whether or not
 * the strip is visible, so folding needs no refresh. The strip's button only emits unfoldAsked;
 * the fold state changes when setFolded is called.
 */
#include "app/CheckDock.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ChecklistPanel.h"
#include "app/DayPanel.h"

namespace {

// The checklist's own colours for its verdicts.
const char* VerdictBackground(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return "#1b7f35";
    case Verdict::Fail:
      return "#c62828";
    case Verdict::InProgress:
      return "#b26a00";
    case Verdict::Error:
    case Verdict::Aborted:
      return "#6a1b9a";
    case Verdict::None:
      break;
  }
  // None leaves the switch and ends here, on the neutral grey.
  return "#616161";
}

}  // namespace

// Members are initialised in the order the header declares them, so m_strip exists before it
// becomes the parent of the labels and the button.
CheckDock::CheckDock(ChecklistPanel* checklist, DayPanel* day, QWidget* parent)
    : QWidget(parent),
      m_full(new QWidget(this)),
      m_strip(new QWidget(this)),
      m_verdict(new QLabel(m_strip)),
      m_pending(new QLabel(m_strip)),
      m_unfold(new QToolButton(m_strip)) {
  setObjectName(QStringLiteral("checkDock"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_full);
  layout->addWidget(m_strip);

  // The checklist takes most of the height; the day panel the rest.
  auto* full = new QVBoxLayout(m_full);
  full->setContentsMargins(0, 0, 0, 0);
  // Stretch factors 3 and 2: of 500 pixels about 300 go to the checklist and 200 to the day, as
  // far as their size limits allow.
  full->addWidget(checklist, 3);
  full->addWidget(day, 2);
  day->setContentsMargins(9, 0, 9, 9);

  auto* strip = new QVBoxLayout(m_strip);
  strip->setContentsMargins(4, 4, 4, 4);
  // Small enough that the longest verdict's word ("PROGRESS", "ABORTED")
  // fits the strip's width on one line.
  QFont big = m_verdict->font();
  big.setPointSize(10);
  big.setBold(true);
  m_verdict->setFont(big);
  m_verdict->setAlignment(Qt::AlignCenter);
  m_verdict->setWordWrap(true);
  m_verdict->setMinimumHeight(64);
  m_pending->setAlignment(Qt::AlignCenter);
  m_pending->setWordWrap(true);
  m_unfold->setText(QStringLiteral("«"));
  m_unfold->setToolTip(tr("Show the checklist and the day"));
  m_unfold->setFocusPolicy(Qt::NoFocus);
  connect(m_unfold, &QToolButton::clicked, this, &CheckDock::unfoldAsked);
  strip->addWidget(m_verdict);
  strip->addWidget(m_pending);
  strip->addWidget(m_unfold, 0, Qt::AlignHCenter);
  strip->addStretch(1);

  // These two calls set the starting state; without setFolded, the full view and the strip would
  // both show and the width would not be fixed.
  ShowCheck(Verdict::None, 0);
  setFolded(false);
}

void CheckDock::setFolded(bool folded) {
  m_folded = folded;
  m_full->setVisible(!folded);
  m_strip->setVisible(folded);
  setFixedWidth(folded ? kFoldedWidth : kWidth);
}

void CheckDock::ShowCheck(Verdict verdict, int pending) {
  // One word a line: "IN PROGRESS" on two.
  m_verdict->setText(verdict == Verdict::None
                         ? tr("no unit")
                         : QString::fromLatin1(VerdictName(verdict)).replace(QLatin1Char(' '), QLatin1Char('\n')));
  m_verdict->setStyleSheet(
      QStringLiteral("color: white; background: %1; padding: 4px").arg(QLatin1String(VerdictBackground(verdict))));
  m_pending->setText(verdict == Verdict::None ? QString() : tr("%1 pending").arg(pending));
}

QString CheckDock::stripVerdictText() const {
  return m_verdict->text();
}

QString CheckDock::stripPendingText() const {
  return m_pending->text();
}
