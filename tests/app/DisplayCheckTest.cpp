#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/DisplayCheck.h"

namespace {

// Which platform Qt will try, and whether it can start, for each kind of
// environment; the X server ":0" takes connections, ":5" does not.
TEST(DisplayCheck, FindsTheDisplayQtWillUse) {
  QTemporaryDir runtime;
  QFile(runtime.filePath("wayland-0")).open(QIODevice::WriteOnly);  // stands for the compositor's socket
  const QString dir = runtime.path();
  const struct {
    DisplayEnvironment environment;
    const char* missing;  // the start of the message; nullptr: a display is there
  } cases[] = {
      {{"", "", "", ":0", "", ""}, nullptr},
      {{"", "", "", "", "", ""}, "no display (DISPLAY is not set); run with -platform offscreen"},
      {{"", "", "", ":5", "", ""}, "cannot open the display :5; run with -platform offscreen"},
      {{"offscreen", "", "", "", "", ""}, nullptr},
      {{"", "offscreen", "", "", "", ""}, nullptr},
      {{"", "minimal", "", "", "", ""}, nullptr},
      {{"xcb", "offscreen", "", "", "", ""}, "no display (DISPLAY is not set)"},  // the option wins
      {{"", "xcb:nograb", "", ":0", "", ""}, nullptr},
      // A Wayland session tries Wayland, then X11.
      {{"", "", "wayland", "", "", dir}, nullptr},
      {{"", "", "", "", "wayland-1", dir}, "no display (DISPLAY is not set)"},
      {{"", "", "wayland", ":0", "wayland-1", dir}, nullptr},
      {{"", "wayland", "", "", "", ""}, "no Wayland display (/wayland-0 is not there)"},
      {{"", "wayland;offscreen", "", "", "", ""}, nullptr},
  };
  for (const auto& c : cases) {
    const DisplayEnvironment& e = c.environment;
    SCOPED_TRACE(QStringLiteral("-platform '%1' QT_QPA_PLATFORM '%2' session '%3' DISPLAY '%4' WAYLAND_DISPLAY '%5'")
                     .arg(e.platformArgument, e.qpaPlatform, e.sessionType, e.display, e.waylandDisplay)
                     .toStdString());
    const QString missing = MissingDisplay(e, [](const QString& name) { return name == ":0"; });
    if (c.missing == nullptr) {
      EXPECT_TRUE(missing.isEmpty()) << missing.toStdString();
    } else {
      EXPECT_TRUE(missing.startsWith(QString::fromUtf8(c.missing))) << missing.toStdString();
      EXPECT_TRUE(missing.endsWith("or under xvfb-run")) << missing.toStdString();
    }
  }
}

TEST(DisplayCheck, ReadsThePlatformOptionAsQtDoes) {
  const char* argv[] = {"ostrelix", "--simulate", "-platform", "offscreen", "--platform", "minimal", "-platform"};
  const DisplayEnvironment e = CurrentDisplayEnvironment(7, const_cast<char**>(argv));
  EXPECT_EQ(e.platformArgument, "minimal");  // the last complete one
}

}  // namespace
