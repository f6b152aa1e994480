#pragma once

#include "qc/ISystemPointer.h"

// A system pointer that synthesises nothing: the first request writes one
// line saying so, later ones are ignored. Stands in until a uinput or XTest
// backend drives the real pointer.
class LoggingSystemPointer final : public ISystemPointer {
 public:
  void MoveAbsolute(int dx, int dy) override;
  void LeftDown() override;
  void LeftUp() override;

 private:
  void NoteOnce();
  bool m_noted = false;
};
