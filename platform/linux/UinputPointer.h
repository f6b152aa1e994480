#pragma once

#include <memory>

#include "system/ISystemPointer.h"

// The system pointer as a virtual absolute pointing device made through
// /dev/uinput: axes 0..65535 over the whole desktop, a left button. Works
// under X11 and Wayland alike, where the account may write /dev/uinput.
class UinputPointer final : public ISystemPointer {
 public:
  // Null when /dev/uinput cannot be opened or the device cannot be made.
  static std::unique_ptr<UinputPointer> Open(const char* path = "/dev/uinput");
  ~UinputPointer() override;
  UinputPointer(const UinputPointer&) = delete;
  UinputPointer& operator=(const UinputPointer&) = delete;

  void MoveAbsolute(int dx, int dy) override;
  void LeftDown() override;
  void LeftUp() override;

 private:
  explicit UinputPointer(int fd) : m_fd(fd) {}
  void Emit(int type, int code, int value);
  int m_fd;
};
