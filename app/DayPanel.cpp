/*
 * Shows the counts, first-pass yield and latest checks of the day or shift under way, reading the
 * store on a worker thread so that the window stays responsive. Refresh leads to StartRead, which
 * loads into a shared DayLoad; when the thread has finished, Show takes the result on the GUI
 * thread, keeps it as m_summary and has Fill write it into the widgets. A refresh asked for during
 * a read is remembered and runs after it. Double-clicking a row opens a dialog made from the same
 * summary.
 */
#include "app/DayPanel.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QStringList>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "app/Trace.h"
#include "config/TextConversions.h"

namespace {

// The source is named in brackets only when the result did not come from a device, so such results
// stand out in the list, the yield lines and the details.
QString ModelText(const std::string& model, ResultSourceKind source) {
  QString text = model.empty() ? QStringLiteral("(no model)") : QString::fromStdString(model);
  if (source != ResultSourceKind::Device) {
    text += QStringLiteral(" (%1)").arg(QLatin1String(ResultSourceName(source)));
  }
  return text;
}

// Failed items come first, then those in error, each of the latter marked; a result with neither
// gives an empty cell.
QString FailedText(const CheckResult& result) {
  QStringList names;
  for (const std::string& name : result.FailedItems()) names << QString::fromStdString(name);
  for (const std::string& name : result.ErrorItems())
    names << QString::fromStdString(name) + QStringLiteral(" (error)");
  return names.join(QStringLiteral(", "));
}

// The table starts without rows, so callers set the row count before they fill it. The parent owns
// it.
QTableWidget* MakeTable(int columns, const QStringList& headers, QWidget* parent) {
  auto* table = new QTableWidget(0, columns, parent);
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

// The row must exist already. The table owns the new items and deletes the ones they replace.
void SetRow(QTableWidget* table, int row, const QStringList& cells) {
  for (int column = 0; column < cells.size(); ++column) {
    table->setItem(row, column, new QTableWidgetItem(cells[column]));
  }
}

}  // namespace

QString LocalTimeText(int64_t utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).toString(QStringLiteral("HH:mm:ss"));
}

DayPanel::DayPanel(Services services, QWidget* parent)
    : QWidget(parent),
      m_services(std::move(services)),
      m_title(new QLabel(this)),
      m_counts(new QLabel(this)),
      m_yield(new QLabel(this)),
      m_last(MakeTable(5, {tr("time"), tr("serial"), tr("model"), tr("verdict"), tr("failed")}, this)),
      m_status(new QLabel(this)) {
  setObjectName(QStringLiteral("dayPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QFont bold = m_title->font();
  bold.setBold(true);
  m_title->setFont(bold);
  m_counts->setWordWrap(true);
  m_yield->setWordWrap(true);
  m_status->setWordWrap(true);
  m_status->hide();
  // The list is read, not typed into: the keys stay with the window's hotkeys.
  m_last->setFocusPolicy(Qt::NoFocus);
  m_last->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_last->setSelectionMode(QAbstractItemView::SingleSelection);
  m_last->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_last->horizontalHeader()->setStretchLastSection(true);
  m_last->setToolTip(tr("Double-click a result for its items and figures"));
  connect(m_last, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OpenDetails(row); });
  layout->addWidget(m_title);
  layout->addWidget(m_counts);
  layout->addWidget(m_yield);
  layout->addWidget(m_last, 1);
  layout->addWidget(m_status);
  // Needed before Fill, which puts the start into the title, and before Refresh, which reads from
  // it. Fill runs once here so that the panel shows zero counts until the first read is in.
  m_sinceUtcMs = DayStartUtcMs(m_services.now(), m_services.shiftStarts);
  Fill();
  Refresh();
}

DayPanel::~DayPanel() {
  if (m_thread != nullptr) {
    // At shut-down only: the read ends within kBusyTimeoutMs of a locked store.
    m_thread->disconnect(this);
    // With the finished handler disconnected nobody else frees the thread, so it is waited for and
    // deleted here.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
  }
}

void DayPanel::Refresh() {
  if (m_services.database.empty()) {
    m_status->setText(tr("No results store: nothing is counted."));
    m_status->show();
    return;
  }
  // Several requests during one read set the same flag and so cost one further read, not one each.
  if (m_thread != nullptr) {
    m_again = true;
    return;
  }
  StartRead();
}

// Reads only when the day or shift start has moved, for example past midnight; a tick within the
// same shift costs just the comparison.
void DayPanel::OnTick() {
  const int64_t since = DayStartUtcMs(m_services.now(), m_services.shiftStarts);
  if (since != m_sinceUtcMs) {
    m_sinceUtcMs = since;
    Refresh();
  }
}

void DayPanel::SetShiftStarts(std::vector<QTime> starts) {
  m_services.shiftStarts = std::move(starts);
  m_sinceUtcMs = DayStartUtcMs(m_services.now(), m_services.shiftStarts);
  // Shows the new start in the title at once; the counts follow when the read is done.
  Fill();
  Refresh();
}

void DayPanel::StartRead() {
  m_again = false;
  // Shared by the thread's function and the finished handler. The thread writes it and the GUI
  // thread reads it only after the end, so it needs no lock.
  auto load = std::make_shared<DayLoad>();
  // The path and start are captured as copies, so the worker touches no member of the panel.
  m_thread = QThread::create([load, database = m_services.database, since = m_sinceUtcMs] {
    // A store locked by another program is waited for briefly: quitting
    // waits for this read, and the next refresh tries again.
    *load = LoadDay(database, since, kLastShown, kBusyTimeoutMs);
  });
  m_thread->setObjectName(QStringLiteral("day panel read"));
  // Delivered on the GUI thread (this panel's), after the read has ended.
  connect(m_thread, &QThread::finished, this, [this, load] {
    // The finished signal is sent from the thread while it is still winding down; wait() makes
    // sure that it has ended before it is deleted.
    m_thread->wait();
    m_thread->deleteLater();
    // Cleared before Show, whose shown() signal may lead a receiver to call Refresh, and before
    // StartRead puts the next thread here.
    m_thread = nullptr;
    Show(*load);
    if (m_again) StartRead();
  });
  m_thread->start(QThread::LowPriority);
}

// Sends shown() after a failed read as well as after a good one, so a receiver can count on it for
// each load.
void DayPanel::Show(const DayLoad& load) {
  if (!load.status.ok()) {
    // The last counts stay; the trouble is said below them.
    m_status->setText(tr("Cannot read the day's results: %1").arg(QString::fromStdString(load.status.message)));
    m_status->show();
    emit shown();
    return;
  }
  m_status->hide();
  // A new day or shift is traced even when its counts equal the last ones.
  const bool changed = !m_everShown || !load.summary.sameCounts(m_summary) || m_tracedSinceUtcMs != m_sinceUtcMs;
  // Replaced only after the comparison above, which needs the previous summary.
  m_summary = load.summary;
  m_everShown = true;
  Fill();
  // Refreshes that bring the same counts for the same start write nothing, which keeps the trace
  // short.
  if (changed && m_services.trace != nullptr) {
    m_services.trace->Write(DayCountsEvent(m_summary, m_sinceUtcMs));
    m_tracedSinceUtcMs = m_sinceUtcMs;
  }
  emit shown();
}

// Writes m_summary and the start time into the widgets without reading the store, so it can run
// before the first load.
void DayPanel::Fill() {
  // The shift under way by its start (the latest of the shift starts).
  m_title->setText(
      m_services.shiftStarts.empty()
          ? tr("Today (since midnight)")
          : tr("This shift (since %1)")
                .arg(QDateTime::fromMSecsSinceEpoch(m_sinceUtcMs, Qt::LocalTime).toString(QStringLiteral("HH:mm"))));
  m_counts->setText(tr("checked %1   PASS %2   FAIL %3   ERROR %4   ABORTED %5")
                        .arg(m_summary.checked)
                        .arg(m_summary.pass)
                        .arg(m_summary.fail)
                        .arg(m_summary.error)
                        .arg(m_summary.aborted));
  QStringList yield;
  for (const DaySummary::ModelYield& row : m_summary.yield) {
    // The percentage is rounded to the nearest whole number by adding half the units before
    // dividing: 2 of 3 gives (200 + 1) / 3 = 67, and 7 of 8 gives (700 + 4) / 8 = 88. Zero units
    // give 0 instead of a division by zero.
    yield << tr("first pass %1: %2 of %3 (%4%)")
                 .arg(ModelText(row.model, row.source))
                 .arg(row.firstPass)
                 .arg(row.units)
                 .arg(row.units == 0 ? 0 : (row.firstPass * 100 + row.units / 2) / row.units);
  }
  m_yield->setText(yield.isEmpty() ? tr("first pass: no unit judged yet") : yield.join(QLatin1Char('\n')));
  // Set before the rows are filled, because setItem needs an existing row; a shorter list also
  // drops its surplus rows here.
  m_last->setRowCount(static_cast<int>(m_summary.last.size()));
  for (std::size_t i = 0; i < m_summary.last.size(); ++i) {
    const CheckResult& result = m_summary.last[i];
    // Row i shows m_summary.last[i]; OpenDetails relies on this order, so the table must not be
    // sorted by itself.
    SetRow(m_last, static_cast<int>(i),
           {LocalTimeText(result.startUtcMs), QString::fromStdString(result.serial),
            ModelText(WideToUtf8(result.identity.rdCode), result.source), QLatin1String(VerdictName(result.verdict)),
            FailedText(result)});
  }
}

QString DayPanel::titleText() const {
  return m_title->text();
}

QString DayPanel::countsText() const {
  return m_counts->text();
}

QString DayPanel::yieldText() const {
  return m_yield->text();
}

QString DayPanel::statusText() const {
  // isHidden() tells whether the label itself was hidden, so the text is also returned while the
  // panel is not on screen yet.
  return m_status->isHidden() ? QString() : m_status->text();
}

int DayPanel::lastCount() const {
  return m_last->rowCount();
}

QString DayPanel::lastText(int row, int column) const {
  const QTableWidgetItem* item = m_last->item(row, column);
  return item != nullptr ? item->text() : QString();
}

// Returns null for a row outside the list. The dialog deletes itself when closed, so the pointer
// must not be kept beyond that.
QDialog* DayPanel::OpenDetails(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= m_summary.last.size()) return nullptr;
  auto* dialog = new ResultDetailsDialog(m_summary.last[static_cast<std::size_t>(row)], this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (m_services.trace != nullptr) {
    m_services.trace->Dialog(dialog->windowTitle(), dialog->headerText());
  }
  dialog->open();  // no nested event loop: the tablet's reports keep flowing
  return dialog;
}

// Turns the result into widget texts and keeps no reference to it, so an open dialog stays as it
// is when a refresh replaces the panel's summary.
ResultDetailsDialog::ResultDetailsDialog(const CheckResult& result, QWidget* parent)
    : QDialog(parent),
      m_header(new QLabel(this)),
      m_items(MakeTable(3, {tr("item"), tr("state"), tr("figure")}, this)) {
  setWindowTitle(tr("Result %1").arg(QString::fromStdString(result.resultId)));
  auto* layout = new QVBoxLayout(this);
  const QString model =
      ModelText(WideToUtf8(result.identity.rdCode), result.source) +
      (result.modelName.empty() ? QString() : QStringLiteral(" - ") + QString::fromStdString(result.modelName));
  // One arg() call with all the values replaces the markers in a single pass, so a "%1" inside a
  // serial or station name is left as text.
  m_header->setText(tr("%1   serial %2\nmodel %3\n%4 to %5 (local time)   station %6   account %7")
                        .arg(QLatin1String(VerdictName(result.verdict)),
                             result.serial.empty() ? tr("(none)") : QString::fromStdString(result.serial), model,
                             QDateTime::fromMSecsSinceEpoch(result.startUtcMs, Qt::LocalTime)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             LocalTimeText(result.endUtcMs), QString::fromStdString(result.station),
                             QString::fromStdString(result.account)));
  m_header->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_items->setRowCount(static_cast<int>(result.items.size()));
  for (std::size_t i = 0; i < result.items.size(); ++i) {
    const CheckItem& item = result.items[i];
    SetRow(m_items, static_cast<int>(i),
           {QString::fromStdString(item.name), QLatin1String(ItemStateName(item.state)),
            QString::fromStdString(item.figure)});
  }
  // Name and state take the width of their contents; the figure, as the last column, stretches
  // over the rest.
  m_items->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  m_items->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The Close button has the reject role, so the box reports it as rejected, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(m_header);
  layout->addWidget(m_items, 1);
  layout->addWidget(buttons);
  resize(560, 420);
}

QString ResultDetailsDialog::headerText() const {
  return m_header->text();
}

int ResultDetailsDialog::itemCount() const {
  return m_items->rowCount();
}

QString ResultDetailsDialog::itemText(int row, int column) const {
  // Null for a cell outside the table, which gives an empty string.
  const QTableWidgetItem* item = m_items->item(row, column);
  return item != nullptr ? item->text() : QString();
}
