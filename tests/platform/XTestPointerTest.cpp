// Mouse mode's pointer on a real X server (Xvfb): where the server's pointer
// goes and whether its left button is down.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/linux/XTestPointer.h"
#include "support/WaitUntil.h"

namespace {

// An Xvfb server of its own, on a display number unlikely to be taken.
class Xvfb {
 public:
  explicit Xvfb(int number) : m_name(":" + std::to_string(number)) {
    m_pid = fork();
    if (m_pid == 0) {
      execlp("Xvfb", "Xvfb", m_name.c_str(), "-screen", "0", "1000x800x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    // Until the server takes connections, or is gone (no Xvfb here).
    WaitUntil(
        [this] {
          if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_pid = 0;
          if (m_pid > 0) m_display = XOpenDisplay(m_name.c_str());
          return m_pid <= 0 || m_display != nullptr;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50));
  }
  ~Xvfb() {
    if (m_display != nullptr) XCloseDisplay(m_display);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Display* display() const { return m_display; }
  const std::string& name() const { return m_name; }

  // Where the server's pointer is, and whether button 1 is down.
  std::pair<int, int> Pointer(bool* leftDown) const {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    *leftDown = (mask & Button1Mask) != 0;
    return {rootX, rootY};
  }

 private:
  std::string m_name;
  pid_t m_pid = -1;
  Display* m_display = nullptr;
};

TEST(XTestPointer, MovesTheServersPointerAndPressesTheLeftButton) {
  Xvfb server(87);
  if (server.display() == nullptr) {
    GTEST_SKIP() << "Xvfb is not available";
  }
  auto pointer = XTestPointer::Open(server.name().c_str());
  ASSERT_NE(pointer, nullptr);
  bool down = true;

  pointer->MoveAbsolute(32768, 16384);  // half way across, a quarter down
  XSync(server.display(), False);
  EXPECT_EQ(server.Pointer(&down), std::make_pair(500, 200));
  EXPECT_FALSE(down);

  pointer->LeftDown();
  pointer->MoveAbsolute(65536, 65536);  // the far corner, kept on the screen
  XSync(server.display(), False);
  EXPECT_EQ(server.Pointer(&down), std::make_pair(999, 799));
  EXPECT_TRUE(down);

  pointer->LeftUp();
  pointer->MoveAbsolute(0, 0);
  XSync(server.display(), False);
  EXPECT_EQ(server.Pointer(&down), std::make_pair(0, 0));
  EXPECT_FALSE(down);
}

TEST(XTestPointer, NoDisplayNoPointer) {
  EXPECT_EQ(XTestPointer::Open(":4711"), nullptr);
}

}  // namespace
