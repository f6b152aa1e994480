/*
 * Predicts whether one of the platforms Qt would try can reach a display.
 * CurrentDisplayEnvironment collects the inputs from argv and the environment, and MissingDisplay
 * decides from them alone, apart from the canOpenX11 callback and a look for the Wayland socket on
 * disk.
 */
#include "app/DisplayCheck.h"

#include <QFileInfo>
#include <QStringList>
#include <cstring>

DisplayEnvironment CurrentDisplayEnvironment(int argc, char** argv) {
  DisplayEnvironment environment;
  // Qt takes "-platform NAME" (also with two dashes); the last one counts.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      environment.platformArgument = QString::fromLocal8Bit(argv[i + 1]);
    }
  }
  environment.qpaPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
  environment.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
  environment.display = qEnvironmentVariable("DISPLAY");
  environment.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
  environment.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return environment;
}

QString MissingDisplay(const DisplayEnvironment& e, const std::function<bool(const QString& display)>& canOpenX11) {
  // The platforms Qt tries, in order: the option, else the variable, else
  // Wayland (in a Wayland session) and X11.
  QString platforms = !e.platformArgument.isEmpty() ? e.platformArgument
                      : !e.qpaPlatform.isEmpty()    ? e.qpaPlatform
                      : (!e.waylandDisplay.isEmpty() || e.sessionType == QLatin1String("wayland"))
                          ? QStringLiteral("wayland;xcb")
                          : QStringLiteral("xcb");
  QString why;
  // The first usable platform ends the search with an empty answer. Otherwise why holds the last
  // failure: when "wayland;xcb" fails on both, the message speaks of the X display.
  for (const QString& entry : platforms.split(u';', Qt::SkipEmptyParts)) {
    // Drops the options after a colon, so "offscreen:a=b" is judged as "offscreen".
    const QString name = entry.section(u':', 0, 0).trimmed();
    if (name == QLatin1String("xcb")) {
      if (e.display.isEmpty()) {
        why = QStringLiteral("no display (DISPLAY is not set)");
      } else if (!canOpenX11(e.display)) {
        why = QStringLiteral("cannot open the display %1").arg(e.display);
      } else {
        return {};
      }
    } else if (name.startsWith(QLatin1String("wayland"))) {
      const QString socket = e.waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : e.waylandDisplay;
      // An absolute socket name stands by itself; a relative one lies in the runtime directory, so
      // "wayland-0" with "/run/user/1000" gives "/run/user/1000/wayland-0". Without that directory
      // a relative name counts as missing.
      const QString path = socket.startsWith(u'/') ? socket : e.runtimeDir + u'/' + socket;
      if (!e.runtimeDir.isEmpty() || socket.startsWith(u'/')) {
        if (QFileInfo::exists(path)) return {};
      }
      why = QStringLiteral("no Wayland display (%1 is not there)").arg(path);
    } else {
      return {};  // offscreen, minimal, eglfs, vnc, ...: no server needed
    }
  }
  return QStringLiteral("%1; run with -platform offscreen (no window is shown), or under xvfb-run").arg(why);
}
