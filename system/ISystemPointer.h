#pragma once

// The system mouse as the pen drives it in mouse mode: absolute moves over the
// whole virtual desktop (0 to 65536 on each axis) and the left button.
//
// Implementations: uinput, XTest and a logging one that synthesises nothing
// (platform/linux), and the recording fake of the tests. Called on the GUI
// thread.
class ISystemPointer {
 public:
  virtual ~ISystemPointer() = default;
  virtual void MoveAbsolute(int dx, int dy) = 0;
  virtual void LeftDown() = 0;
  virtual void LeftUp() = 0;
};
