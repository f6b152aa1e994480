/*
 * Presents one check as a column of widgets: verdict banner, storage line, unit, connection, item
 * table, pictures, waiting counts and trouble message. ShowCheck and ShowNoTablet are the two
 * faces of the panel; ShowCheck falls back to ShowNoTablet for a verdict of None. The other
 * setters each own one widget and hide it when there is nothing to say. What is shown lives only
 * in the child widgets, and the getters read it back from them. The storage line, the waiting
 * counts and the trouble message are not reset when the unit changes, so the caller has to clear
 * them.
 */
#include "app/ChecklistPanel.h"

#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/CheckPictures.h"

namespace {

// Written as "#rrggbb" because the same string goes into style sheets and into QColor, and both
// accept that form.
constexpr const char* kPassColor = "#1b7f35";
constexpr const char* kFailColor = "#c62828";
constexpr const char* kProgressColor = "#b26a00";
// Shared by the "waiting for a tablet" banner and the ABORTED banner.
constexpr const char* kIdleColor = "#616161";
// The station's own trouble (ERROR) and a check cut short (ABORTED): told
// apart from the unit's FAIL at a glance.
constexpr const char* kErrorColor = "#6a1b9a";

// Pending leaves the switch and takes the progress colour. With no default label, a compiler that
// warns about unhandled enum values points here when a state is added.
const char* StateColor(ItemState state) {
  switch (state) {
    case ItemState::Pass:
      return kPassColor;
    case ItemState::Fail:
      return kFailColor;
    case ItemState::Error:
      return kErrorColor;
    case ItemState::Pending:
      break;
  }
  return kProgressColor;
}

}  // namespace

// The children get this panel as parent, so Qt deletes them with it. The initializers follow the
// order of the members in the header, which is the order C++ runs them in.
ChecklistPanel::ChecklistPanel(QWidget* parent)
    : QWidget(parent),
      m_verdict(new QLabel(this)),
      m_kept(new QLabel(this)),
      m_unit(new QLabel(this)),
      m_connection(new QLabel(this)),
      m_items(new QTableWidget(0, 3, this)),
      m_pictures(new CheckPicturesWidget(this)),
      m_waiting(new QLabel(this)),
      m_message(new QLabel(this)) {
  setObjectName(QStringLiteral("checklistPanel"));
  auto* layout = new QVBoxLayout(this);
  QFont big = m_verdict->font();
  big.setPointSize(26);
  big.setBold(true);
  m_verdict->setFont(big);
  m_verdict->setAlignment(Qt::AlignCenter);
  m_verdict->setMinimumHeight(64);
  m_verdict->setAutoFillBackground(true);
  m_kept->setAlignment(Qt::AlignCenter);
  // Stays hidden until ShowKept is given a text.
  m_kept->hide();
  m_unit->setWordWrap(true);
  m_unit->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_items->setHorizontalHeaderLabels({tr("item"), tr("state"), tr("figure")});
  m_items->verticalHeader()->hide();
  // Stops editing by the operator only; ShowCheck still writes the cells from code.
  m_items->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_items->setSelectionMode(QAbstractItemView::NoSelection);
  m_items->setFocusPolicy(Qt::NoFocus);  // keys stay with the window's hotkeys
  // Item and state are as wide as their contents, and the last column takes the rest, so a long
  // figure wraps there instead of widening the table.
  m_items->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  m_items->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  m_items->horizontalHeader()->setStretchLastSection(true);
  m_items->setWordWrap(true);
  m_connection->setWordWrap(true);
  m_connection->hide();
  m_waiting->setWordWrap(true);
  m_message->setWordWrap(true);
  m_message->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(kFailColor)));
  m_message->hide();
  layout->addWidget(m_verdict);
  layout->addWidget(m_kept);
  layout->addWidget(m_unit);
  layout->addWidget(m_connection);
  // The only widget with a stretch factor, so spare height goes to the table.
  layout->addWidget(m_items, 1);
  layout->addWidget(m_pictures);
  m_pictures->hide();
  layout->addWidget(m_waiting);
  layout->addWidget(m_message);
  // Has to come last: it writes to the labels, the table and the pictures, and leaves the panel in
  // its waiting state.
  ShowNoTablet();
}

// The whole style sheet is replaced on each call, so no colour of an earlier verdict stays behind.
// The text is always white, so a background has to be dark enough to read it on.
void ChecklistPanel::SetVerdictLook(const QString& text, const char* background) {
  m_verdict->setText(text);
  m_verdict->setStyleSheet(
      QStringLiteral("QLabel { color: white; background-color: %1; padding: 6px; }").arg(QLatin1String(background)));
}

// Also empties the connection line, so a caller that wants both texts has to call ShowConnection
// after this, not before.
void ChecklistPanel::ShowNoTablet(const QString& reason) {
  SetVerdictLook(tr("waiting for a tablet"), kIdleColor);
  m_unit->setText(reason);
  m_unit->setVisible(!reason.isEmpty());
  // Deletes the cell items too; the next ShowCheck creates them again.
  m_items->setRowCount(0);
  m_pictures->hide();
  ShowConnection(QString());
}

void ChecklistPanel::ShowConnection(const QString& text) {
  m_connection->setText(text);
  m_connection->setVisible(!text.isEmpty());
}

// The banner follows the verdict argument alone, so a check still under way can already be shown
// as FAIL.
void ChecklistPanel::ShowCheck(const CheckResult& check, Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      SetVerdictLook(QStringLiteral("PASS"), kPassColor);
      break;
    case Verdict::Fail:
      SetVerdictLook(QStringLiteral("FAIL"), kFailColor);
      break;
    case Verdict::Error:
      SetVerdictLook(QStringLiteral("ERROR"), kErrorColor);
      break;
    case Verdict::Aborted:
      SetVerdictLook(QStringLiteral("ABORTED"), kIdleColor);
      break;
    case Verdict::InProgress:
      SetVerdictLook(QStringLiteral("IN PROGRESS"), kProgressColor);
      break;
    // Returns before the unit and the items are written; otherwise they would fill the panel that
    // ShowNoTablet has just emptied.
    case Verdict::None:
      ShowNoTablet();
      return;
  }
  // Code V1k2, model name Demo and serial SN0001 give "V1k2 (Demo), serial SN0001"; an empty model
  // name or serial drops its part.
  QString unit = QString::fromStdU16String(check.identity.rdCode);
  if (!check.modelName.empty()) {
    unit += QStringLiteral(" (%1)").arg(QString::fromStdString(check.modelName));  // the golden model's name
  }
  if (!check.serial.empty()) {
    unit += tr(", serial %1").arg(QString::fromStdString(check.serial));
  }
  m_unit->setText(unit);
  // Needed because ShowNoTablet hides this label when it has no reason to show.
  m_unit->setVisible(true);
  // Rows beyond the new count are deleted with their cells; added rows start without cells, which
  // is why the loop below tests for null.
  m_items->setRowCount(static_cast<int>(check.items.size()));
  for (int row = 0; row < static_cast<int>(check.items.size()); ++row) {
    const CheckItem& item = check.items[static_cast<std::size_t>(row)];
    const QString cells[3] = {QString::fromStdString(item.name), QString::fromLatin1(ItemStateName(item.state)),
                              QString::fromStdString(item.figure)};
    for (int column = 0; column < 3; ++column) {
      // Cells are reused from one call to the next, so an update only changes their text. The
      // table owns a cell once setItem has taken it.
      QTableWidgetItem* cell = m_items->item(row, column);
      if (cell == nullptr) {
        cell = new QTableWidgetItem;
        m_items->setItem(row, column, cell);
      }
      cell->setText(cells[column]);
    }
    // Set on every call, since a reused cell keeps the colour of its earlier state. The loop above
    // has made sure that this cell exists.
    m_items->item(row, 1)->setForeground(QColor(QLatin1String(StateColor(item.state))));
  }
}

// With 2 to store, 1 to upload and a server, the text is "2 results not yet stored; 1 result
// waiting for upload". A store count of 0 is left out, but with a server the upload count is shown
// even at 0. Without a server toUpload is ignored.
void ChecklistPanel::ShowWaiting(int64_t toStore, int64_t toUpload, bool serverConfigured) {
  const auto results = [](int64_t n) {
    return n == 1 ? QStringLiteral("1 result") : QStringLiteral("%1 results").arg(n);
  };
  QString text;
  if (toStore > 0) {
    text = results(toStore) + QStringLiteral(" not yet stored");
  }
  if (serverConfigured) {
    text +=
        (text.isEmpty() ? QString() : QStringLiteral("; ")) + results(toUpload) + QStringLiteral(" waiting for upload");
  }
  m_waiting->setText(text);
  m_waiting->setVisible(!text.isEmpty());
}

void ChecklistPanel::ShowKept(const QString& text) {
  m_kept->setText(text);
  // A result kept nowhere in the failure colour.
  const bool lost = text.startsWith(QLatin1String("NOT"));
  // The colour hangs on the caller's wording: "NOT SAVED" turns red, "saved" does not, and the
  // match is case-sensitive. The empty style sheet takes the red away again after a lost result.
  m_kept->setStyleSheet(lost ? QStringLiteral("color: %1").arg(QLatin1String(kFailColor)) : QString());
  m_kept->setVisible(!text.isEmpty());
}

// The data is passed on even without a model; hasModel decides only whether the widget is visible.
void ChecklistPanel::ShowPictures(const CheckPictureData& pictures) {
  m_pictures->ShowPictures(pictures);
  m_pictures->setVisible(pictures.hasModel);
}

void ChecklistPanel::ShowStoreMessage(const QString& message) {
  m_message->setText(message);
  m_message->setVisible(!message.isEmpty());
}

QString ChecklistPanel::verdictText() const {
  return m_verdict->text();
}

QString ChecklistPanel::unitText() const {
  return m_unit->text();
}

QString ChecklistPanel::connectionText() const {
  return m_connection->text();
}

QString ChecklistPanel::waitingText() const {
  return m_waiting->text();
}

QString ChecklistPanel::keptText() const {
  return m_kept->text();
}

QString ChecklistPanel::messageText() const {
  return m_message->text();
}

// Asks for the widget's own hidden flag. isVisible() would also be false while the window around
// the panel is not shown.
bool ChecklistPanel::picturesShown() const {
  return !m_pictures->isHidden();
}

const CheckPictureData& ChecklistPanel::pictures() const {
  return m_pictures->pictures();
}

int ChecklistPanel::itemCount() const {
  return m_items->rowCount();
}

// The table returns null for a row or column out of range as well as for a cell never filled; both
// read as an empty string.
QString ChecklistPanel::itemText(int row, int column) const {
  const QTableWidgetItem* cell = m_items->item(row, column);
  return cell != nullptr ? cell->text() : QString();
}
