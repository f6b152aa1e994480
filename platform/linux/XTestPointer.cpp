#include "platform/linux/XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdint>

std::unique_ptr<XTestPointer> XTestPointer::Open(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) {
    return nullptr;
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<XTestPointer>(new XTestPointer(display));
}

XTestPointer::~XTestPointer() {
  XCloseDisplay(m_display);
}

void XTestPointer::MoveAbsolute(int dx, int dy) {
  // 0..65536 spans the whole root window, all monitors together.
  const int screen = DefaultScreen(m_display);
  const int width = DisplayWidth(m_display, screen);
  const int height = DisplayHeight(m_display, screen);
  const auto x = static_cast<int>(std::clamp<int64_t>(int64_t{dx} * width / 65536, 0, width - 1));
  const auto y = static_cast<int>(std::clamp<int64_t>(int64_t{dy} * height / 65536, 0, height - 1));
  XTestFakeMotionEvent(m_display, screen, x, y, CurrentTime);
  XSync(m_display, False);  // the server has acted when this returns
}

void XTestPointer::LeftDown() {
  XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
  XSync(m_display, False);  // the server has acted when this returns
}

void XTestPointer::LeftUp() {
  XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
  XSync(m_display, False);  // the server has acted when this returns
}
