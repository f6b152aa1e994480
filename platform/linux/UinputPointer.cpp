/*
 * Creates a virtual pointing device through uinput and writes input events to it. Open returns an
 * object only once the device is fully set up, so the other methods can rely on a valid
 * descriptor, which the object owns.
 */
#include "platform/linux/UinputPointer.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

bool Setup(int fd) {
  // Event types and codes have to be declared before UI_DEV_CREATE; the kernel ignores events that
  // a device did not declare.
  if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) < 0 ||
      ioctl(fd, UI_SET_EVBIT, EV_ABS) < 0 || ioctl(fd, UI_SET_ABSBIT, ABS_X) < 0 ||
      ioctl(fd, UI_SET_ABSBIT, ABS_Y) < 0 || ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0) {
    return false;
  }
  for (const int axis : {ABS_X, ABS_Y}) {
    uinput_abs_setup abs{};
    abs.code = static_cast<uint16_t>(axis);
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = 65535;
    if (ioctl(fd, UI_ABS_SETUP, &abs) < 0) return false;
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  // setup starts zeroed and the copy leaves out the last byte, so the name is always terminated.
  std::strncpy(setup.name, "Ostrelix mouse mode", UINPUT_MAX_NAME_SIZE - 1);
  return ioctl(fd, UI_DEV_SETUP, &setup) >= 0 && ioctl(fd, UI_DEV_CREATE) >= 0;
}

}  // namespace

std::unique_ptr<UinputPointer> UinputPointer::Open(const char* path) {
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  if (!Setup(fd)) {
    // No object owns fd yet, so it is closed here.
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<UinputPointer>(new UinputPointer(fd));
}

UinputPointer::~UinputPointer() {
  ioctl(m_fd, UI_DEV_DESTROY);
  close(m_fd);
}

void UinputPointer::Emit(int type, int code, int value) {
  input_event event{};
  event.type = static_cast<uint16_t>(type);
  event.code = static_cast<uint16_t>(code);
  event.value = value;
  // A full kernel queue drops the event; the next move corrects the place.
  [[maybe_unused]] const ssize_t written = write(m_fd, &event, sizeof event);
}

void UinputPointer::MoveAbsolute(int dx, int dy) {
  // Values outside the declared axis range are held at its edge: -5 becomes 0 and 70000 becomes
  // 65535.
  Emit(EV_ABS, ABS_X, std::clamp(dx, 0, 65535));
  Emit(EV_ABS, ABS_Y, std::clamp(dy, 0, 65535));
  // The report event closes the group, so readers take X and Y as one move.
  Emit(EV_SYN, SYN_REPORT, 0);
}

void UinputPointer::LeftDown() {
  // 1 is pressed and 0 released; the button stays down until LeftUp.
  Emit(EV_KEY, BTN_LEFT, 1);
  Emit(EV_SYN, SYN_REPORT, 0);
}

void UinputPointer::LeftUp() {
  Emit(EV_KEY, BTN_LEFT, 0);
  Emit(EV_SYN, SYN_REPORT, 0);
}
