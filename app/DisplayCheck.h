#pragma once

#include <QString>
#include <functional>

// Whether Qt will find a display for the window, checked before Qt starts:
// without one Qt aborts ("could not connect to display", exit 134).
struct DisplayEnvironment {
  QString platformArgument;  // Qt's -platform option, as given
  QString qpaPlatform;       // $QT_QPA_PLATFORM
  QString sessionType;       // $XDG_SESSION_TYPE
  QString display;           // $DISPLAY
  QString waylandDisplay;    // $WAYLAND_DISPLAY
  QString runtimeDir;        // $XDG_RUNTIME_DIR
};

// The environment of this process and the -platform option of argv.
DisplayEnvironment CurrentDisplayEnvironment(int argc, char** argv);

// Empty when one of the platforms Qt will try can start; else a one-line
// message with the hint (-platform offscreen, or xvfb-run). Platforms that
// need no X or Wayland server (offscreen, minimal, eglfs, ...) count as able
// to start. canOpenX11: whether an X display of that name takes a connection.
QString MissingDisplay(const DisplayEnvironment& environment,
                       const std::function<bool(const QString& display)>& canOpenX11);
