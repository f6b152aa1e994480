#pragma once

#include "app/IMessageBox.h"

class Trace;

// Shows a QMessageBox. Modal and waiting for OK when a person runs the
// program; when the run is unattended (a time limit), the box is shown
// without waiting, so the run goes on. Every text goes to the trace too.
class QtMessageBox final : public IMessageBox {
 public:
  QtMessageBox(bool unattended, Trace* trace) : m_unattended(unattended), m_trace(trace) {}
  void Show(QWidget* owner, const QString& text) override;
  bool Ask(QWidget* owner, const QString& text, bool unattendedAnswer) override;

 private:
  bool m_unattended;
  Trace* m_trace;
};
