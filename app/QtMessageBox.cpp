/*
 * Shows texts and questions in message boxes, or keeps an unattended run going by not waiting for
 * anybody.
 */
#include "app/QtMessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "app/Trace.h"

void QtMessageBox::Show(QWidget* owner, const QString& text) {
  if (m_trace != nullptr) {
    m_trace->MessageBox(text);
  }
  // On the heap because an unattended box outlives this call; WA_DeleteOnClose frees it once it is
  // closed.
  auto* box = new QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (m_unattended) {
    box->setModal(false);
    box->show();
  } else {
    box->exec();
  }
}

bool QtMessageBox::Ask(QWidget* owner, const QString& text, bool unattendedAnswer) {
  if (m_unattended) {
    return unattendedAnswer;  // nobody to ask: nothing shown
  }
  if (m_trace != nullptr) {
    m_trace->MessageBox(text);
  }
  QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                  owner);
  // Enter alone must not confirm, so No is the default.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}
