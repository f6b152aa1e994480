/*
 * Every pointer request ends in NoteOnce, which reports on the first call and does nothing after
 * that.
 */
#include "platform/linux/LoggingSystemPointer.h"

#include <cstdio>

void LoggingSystemPointer::NoteOnce() {
  if (m_noted) {
    return;
  }
  m_noted = true;
  const std::string line =
      "Mouse mode: neither /dev/uinput nor an X11 display with XTest is usable; the pen does not move the "
      "system pointer.";
  // Without a log function the line goes to stderr.
  if (m_log) {
    m_log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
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
