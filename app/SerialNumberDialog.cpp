/*
 * Runs a modal prompt for a serial number that suits barcode scanners as well as typing. Each edit
 * goes through UpdateOk, which enables OK only when serial() finds something left after cleaning.
 * Accepting starts an EnterSwallower, which lives on after the dialog, and Ask then returns the
 * cleaned text.
 */
#include "app/SerialNumberDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Eats Enter and Return presses anywhere in the program until it goes.
class EnterSwallower final : public QObject {
 public:
  // Owned by the application, so one still waiting at exit goes with it.
  explicit EnterSwallower(int ms) : QObject(qApp) {
    // A filter on the application object sees an event before the widget it is meant for,
    // whichever window has the focus.
    qApp->installEventFilter(this);
    QTimer::singleShot(ms, this, [this] { deleteLater(); });
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // True stops the event here; other keys pass on.
      return key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    return false;
  }
};

}  // namespace

SerialNumberDialog::SerialNumberDialog(const QString& unit, QWidget* parent)
    : QDialog(parent), m_edit(new QLineEdit(this)), m_ok(nullptr) {
  setWindowTitle(tr("Serial number"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Scan or type the serial number of %1:").arg(unit), this));
  m_edit->setMaxLength(kMaxLength);
  layout->addWidget(m_edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  m_ok->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &SerialNumberDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SerialNumberDialog::reject);
  connect(m_edit, &QLineEdit::textChanged, this, &SerialNumberDialog::UpdateOk);
  // textChanged fires only on a change, so the state for the empty field is set by hand, after
  // m_ok has its button.
  UpdateOk();
  m_edit->setFocus();
}

QString SerialNumberDialog::serial() const {
  QString text;
  for (const QChar c : m_edit->text()) {
    // Control characters go wherever they stand, spaces only at the ends: " AB", a tab, "12 "
    // gives "AB12".
    if (!c.isNonCharacter() && c.category() != QChar::Other_Control && c.category() != QChar::Other_Format) {
      text += c;
    }
  }
  return text.trimmed();
}

void SerialNumberDialog::UpdateOk() {
  m_ok->setEnabled(!serial().isEmpty());
}

void SerialNumberDialog::accept() {
  if (serial().isEmpty()) {
    return;  // an Enter with nothing scanned yet
  }
  // Started before the dialog closes, so there is no gap in which a second Enter could reach the
  // window.
  new EnterSwallower(kTrailingEnterMs);
  QDialog::accept();
}

std::optional<QString> SerialNumberDialog::Ask(const QString& unit, QWidget* parent) {
  SerialNumberDialog dialog(unit, parent);
  if (dialog.exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  return dialog.serial();
}
