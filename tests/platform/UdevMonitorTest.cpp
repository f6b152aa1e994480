#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/linux/UdevMonitor.h"

namespace {

// The monitor takes udevd's events where udevd runs (its control socket is
// there) and the kernel's where it does not; it is watching only while its
// thread runs, so an owner never trusts a monitor that was stopped.
TEST(UdevMonitor, TakesUdevdsEventsWhereItRunsAndWatchesOnlyWhileStarted) {
  UdevMonitor monitor;
  const std::string source = monitor.source();
  if (source.empty()) GTEST_SKIP() << "no netlink socket for device events here";
  EXPECT_EQ(source, std::filesystem::exists("/run/udev/control") ? "udev" : "kernel");
  EXPECT_FALSE(monitor.watching());
  monitor.Start([](const DeviceChangeEvent&) {});
  EXPECT_TRUE(monitor.watching());
  monitor.Stop();
  EXPECT_FALSE(monitor.watching());
  monitor.Stop();  // twice: nothing happens
  EXPECT_FALSE(monitor.watching());
}

}  // namespace
