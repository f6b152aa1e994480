#pragma once

#include <functional>
#include <string>

#include "system/ISystemPointer.h"

// A system pointer that synthesises nothing, for machines with neither a
// usable /dev/uinput nor an X11 display: the first request writes one line
// saying so, later ones are ignored.
class LoggingSystemPointer final : public ISystemPointer {
 public:
  explicit LoggingSystemPointer(std::function<void(const std::string&)> log = {}) : m_log(std::move(log)) {}
  void MoveAbsolute(int dx, int dy) override;
  void LeftDown() override;
  void LeftUp() override;

 private:
  void NoteOnce();
  std::function<void(const std::string&)> m_log;
  bool m_noted = false;
};
