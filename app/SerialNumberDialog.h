#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLineEdit;
class QPushButton;

// Asks the operator for the unit's serial number when a check starts and the
// unit has no USB serial number (QC.cfg "AskSerial"). Barcode scanners type
// the code and press Enter: the dialog is modal, so that Enter is its own
// (the window's Enter would quit), and it ends the dialog only once something
// was typed. A scanner that ends its code with two line ends (CR LF) sends a
// second Enter right after: the dialog swallows Enter and Return presses for
// a moment after it closes, so that one never reaches the window.
//
// Thread: the GUI thread.
class SerialNumberDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 128;
  static constexpr int kTrailingEnterMs = 300;

  explicit SerialNumberDialog(const QString& unit, QWidget* parent = nullptr);

  // The serial typed, trimmed, without control characters; empty when none.
  QString serial() const;

  // Runs the dialog; the serial, or nothing when the operator cancelled.
  static std::optional<QString> Ask(const QString& unit, QWidget* parent);

  void accept() override;

 private:
  void UpdateOk();

  QLineEdit* m_edit;
  QPushButton* m_ok;
};
