#pragma once

#include <QDialog>

class QLabel;

// The About box: the hotkey instructions, the product's identification with
// its version, and below them where this run keeps its files.
class CAboutDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // The hotkey instructions shown in the box.
  static QString HotkeyInstructions();
  QString text() const;
  // Where this run keeps its files (FilesText).
  QString filesText() const;

 private:
  QLabel* m_instructions = nullptr;
  QLabel* m_files = nullptr;
};
