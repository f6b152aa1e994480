#pragma once

#include <QDialog>

class QLabel;

// The About box: the hotkey instructions and the product's identification.
class CAboutDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // The hotkey instructions shown in the box.
  static QString HotkeyInstructions();
  QString text() const;

 private:
  QLabel* m_instructions = nullptr;
};
