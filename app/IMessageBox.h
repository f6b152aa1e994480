#pragma once

#include <QString>

class QWidget;

// The application's message box: the program's name as caption, one OK
// button. A seam, so tests and unattended runs see the texts without a
// person clicking.
class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void Show(QWidget* owner, const QString& text) = 0;
};
