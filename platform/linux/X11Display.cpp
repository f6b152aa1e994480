/*
 * Tests a display by connecting to it, keeping no connection afterwards.
 */
#include "platform/linux/X11Display.h"

#include <X11/Xlib.h>

bool CanOpenX11Display(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    return false;
  }
  XCloseDisplay(display);
  return true;
}
