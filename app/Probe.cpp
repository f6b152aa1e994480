#include "app/Probe.h"

#include <poll.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "app/CommandLine.h"
#include "config/QcConfig.h"
#include "config/SettingsFolders.h"
#include "device/DeviceInfo.h"
#include "device/DeviceManager.h"
#include "device/ITabletDataHander.h"
#include "platform/linux/LinuxHidBackend.h"
#include "platform/linux/LinuxUsbBackend.h"
#include "platform/linux/UdevMonitor.h"

namespace {

constexpr int kReportsShownPerConnection = 5;

std::mutex g_outputMutex;

// One whole line on standard output, flushed, whichever thread prints it.
void PrintLine(const char* format, ...) {
  std::lock_guard lock(g_outputMutex);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Narrow(const std::u16string& text) {
  return QString::fromStdU16String(text).toStdString();
}

class ProbeHandler final : public ITabletDataHander {
 public:
  explicit ProbeHandler(const DeviceManager& manager) : m_manager(manager) {}

  void OnDeviceConnected(const DeviceInfo& d) override {
    PrintLine(
        "connected vid=%04x pid=%04x kind=%u maxX=%u maxY=%u pressure=%u lpi=%u buttons=%u keys=%u softkeys=%u "
        "p13=%u p14=%u p15=%u oem=%s rd=%s fw=%s fw2=%s",
        d.vendorId, d.productId, d.reportKind, d.maxX, d.maxY, unsigned{d.maxPressure}, unsigned{d.lpi},
        unsigned{d.penButtonCount}, unsigned{d.expressKeyCount}, unsigned{d.softKeyCount}, unsigned{d.paramByte13},
        unsigned{d.paramByte14}, unsigned{d.paramByte15}, Narrow(d.oemCode).c_str(), Narrow(d.rdCode).c_str(),
        Narrow(d.firmwareDate).c_str(), Narrow(d.secondaryFirmwareDate).c_str());
    int32_t level = 0;
    const_cast<DeviceManager&>(m_manager).GetBatteryLevel(&level);
    PrintLine("battery %d", level);
    PrintLine("product %s", Narrow(m_manager.productName()).c_str());
    m_shown = 0;
    m_everConnected = true;
    m_connected = true;
  }

  void OnDeviceDisconnected(const DeviceInfo&) override {
    m_connected = false;
    PrintLine("disconnected");
  }

  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t) override {
    m_count.fetch_add(1);
    if (m_shown >= kReportsShownPerConnection) return;
    ++m_shown;
    std::string hex;
    for (int32_t i = 0; i < length && i < 64; ++i) {
      char part[4];
      std::snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", bytes[i]);
      hex += part;
    }
    PrintLine("report %s", hex.c_str());
  }

  bool everConnected() const { return m_everConnected.load(); }
  bool connected() const { return m_connected.load(); }
  uint32_t TakeCount() { return m_count.exchange(0); }

 private:
  const DeviceManager& m_manager;
  int m_shown = 0;  // worker only
  std::atomic<bool> m_everConnected{false};
  std::atomic<bool> m_connected{false};
  std::atomic<uint32_t> m_count{0};
};

VendorIdSet AcceptedVendorIds() {
  VendorIdSet ids{kTabletVendorId};
  if (const auto found = FindSettingsFile("QC.cfg")) {
    const QcConfig settings = LoadQcConfig(found->path);
    ids.insert(settings.vendorIds.begin(), settings.vendorIds.end());
  }
  return ids;
}

}  // namespace

int RunProbe(const CommandLine& options) {
  LinuxHidBackend hid;
  LinuxUsbBackend usb;
  UdevMonitor monitor;
  int exitCode = 1;
  {
    DeviceManager manager(hid, usb, [](const std::u16string& line) { PrintLine("log %s", Narrow(line).c_str()); });
    ProbeHandler handler(manager);
    manager.SetVendorIds(AcceptedVendorIds());
    manager.SetHandler(&handler);
    manager.RunWorker();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.probeSeconds));
    auto nextRate = start + std::chrono::seconds(1);
    bool featureSent = false;
    handler.TakeCount();
    while (Clock::now() < end) {
      // Device changes wake the worker at once, as in the program.
      pollfd fd{monitor.fd(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(end, nextRate) - Clock::now());
      const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 100));
      if (fd.fd >= 0 ? poll(&fd, 1, timeout) > 0
                     : (std::this_thread::sleep_for(std::chrono::milliseconds(timeout)), false)) {
        if (monitor.Drain() > 0) manager.NotifyDeviceChange();
      }
      if (options.probeFeature && !featureSent && handler.connected()) {
        featureSent = true;
        const std::u16string result =
            manager.SendFeatureCommand(options.probeFeature->first, options.probeFeature->second);
        PrintLine("feature %s", Narrow(result).c_str());
      }
      if (Clock::now() >= nextRate) {
        nextRate += std::chrono::seconds(1);
        const uint32_t count = handler.TakeCount();
        if (handler.connected()) PrintLine("rate %u/s", count);
      }
    }
    manager.Stop();
    exitCode = handler.everConnected() ? 0 : 1;
  }
  PrintLine(exitCode == 0 ? "probe: a tablet was found" : "probe: no tablet found");
  return exitCode;
}
