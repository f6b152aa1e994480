#pragma once

#include <memory>

#include "system/ISystemPointer.h"

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name for Display

// The system pointer through the X server's XTest extension: absolute moves
// over the whole root window (every monitor) and the left button.
class XTestPointer final : public ISystemPointer {
 public:
  // Null when there is no X display or it lacks XTest.
  static std::unique_ptr<XTestPointer> Open(const char* displayName = nullptr);
  ~XTestPointer() override;
  XTestPointer(const XTestPointer&) = delete;
  XTestPointer& operator=(const XTestPointer&) = delete;

  void MoveAbsolute(int dx, int dy) override;
  void LeftDown() override;
  void LeftUp() override;

 private:
  explicit XTestPointer(_XDisplay* display) : m_display(display) {}
  _XDisplay* m_display;
};
