#pragma once

#include <QString>

class QWidget;

// The application's message box: the program's name as caption, one OK
// button (or Yes and No for a question). A seam, so tests and unattended runs see the texts without a
// person clicking.
class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void Show(QWidget* owner, const QString& text) = 0;
  // A question with Yes and No; true for Yes. Unattended runs do not wait
  // for a person: they take `unattendedAnswer`.
  virtual bool Ask(QWidget* owner, const QString& text, bool unattendedAnswer) = 0;
};
