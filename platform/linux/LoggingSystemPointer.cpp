#include "platform/linux/LoggingSystemPointer.h"

#include <QDebug>

void LoggingSystemPointer::NoteOnce() {
  if (!m_noted) {
    m_noted = true;
    qInfo("Mouse mode: no system pointer backend on this machine; the pen does not move the system mouse.");
  }
}

void LoggingSystemPointer::MoveAbsolute(int /*dx*/, int /*dy*/) {
  NoteOnce();
}
void LoggingSystemPointer::LeftDown() {
  NoteOnce();
}
void LoggingSystemPointer::LeftUp() {
  NoteOnce();
}
