#include "app/Probe.h"

#include <json/value.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/CommandLine.h"
#include "app/DeviceStack.h"
#include "app/QcConfigFile.h"
#include "app/ScenarioFile.h"
#include "app/Trace.h"
#include "app/Version.h"
#include "config/CheckedWriter.h"
#include "device/ConnectionStatus.h"
#include "device/DeviceInfo.h"
#include "device/DeviceManager.h"
#include "device/ITabletDataHander.h"
#include "platform/linux/LinuxUsbBackend.h"

namespace {

constexpr int kReportsShownPerConnection = 5;

std::mutex g_outputMutex;

// One whole line on standard output, flushed, whichever thread prints it.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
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

void PrintLog(const std::u16string& line) {
  PrintLine("log %s", Narrow(line).c_str());
}

// The Bluetooth LE transport's diagnostics, one line each.
void PrintBle(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  PrintLine("ble %s", line.c_str());
}

// The system's node as people know it: /dev/hidrawN as it is, a vendor USB
// interface as its device's node and interface number.
std::string NodeText(const std::string& node) {
  const std::string usb = LinuxUsbBackend::NodeText(node);
  return usb.empty() ? node : usb;
}

// Why a node could not be opened, in words.
std::string Reason(int error) {
  if (error == EACCES || error == EPERM) return "no access rights (" + std::generic_category().message(error) + ")";
  if (error == EBUSY) return "busy: another program holds it (" + std::generic_category().message(error) + ")";
  return std::generic_category().message(error);
}

class ProbeHandler final : public ITabletDataHander, public IConnectionObserver {
 public:
  ProbeHandler(DeviceManager& manager, Trace* trace) : m_manager(manager), m_trace(trace) {}

  void OnConnectionStatus(const ConnectionStatus& status) override {
    if (status.state == ConnectionStatus::State::Connected) {
      PrintLine("node %s %s", NodeText(status.node).c_str(), Narrow(status.identity).c_str());
      return;
    }
    for (const RefusedNode& r : status.refused) {
      PrintLine("cannot open %s (%s): %s", NodeText(r.node).c_str(), Narrow(r.identity).c_str(),
                Reason(r.error).c_str());
      if (m_trace != nullptr) {
        Json::Value event;
        event["kind"] = "refused";
        event["node"] = NodeText(r.node);
        event["identity"] = Narrow(r.identity);
        event["error"] = r.error;
        event["reason"] = Reason(r.error);
        m_trace->Write(event);
      }
    }
    if (!status.refused.empty()) {
      m_lastRefused = status.refused;
    }
  }

  void OnDeviceConnected(const DeviceInfo& d) override {
    PrintLine(
        "connected vid=%04x pid=%04x kind=%u maxX=%u maxY=%u pressure=%u lpi=%u buttons=%u keys=%u softkeys=%u "
        "p13=%u p14=%u p15=%u oem=%s rd=%s fw=%s fw2=%s",
        d.vendorId, d.productId, d.reportKind, d.maxX, d.maxY, unsigned{d.maxPressure}, unsigned{d.lpi},
        unsigned{d.penButtonCount}, unsigned{d.expressKeyCount}, unsigned{d.softKeyCount}, unsigned{d.paramByte13},
        unsigned{d.paramByte14}, unsigned{d.paramByte15}, Narrow(d.oemCode).c_str(), Narrow(d.rdCode).c_str(),
        Narrow(d.firmwareDate).c_str(), Narrow(d.secondaryFirmwareDate).c_str());
    int32_t level = 0;
    m_manager.GetBatteryLevel(&level);
    PrintLine("battery %d", level);
    PrintLine("product %s", Narrow(m_manager.productName()).c_str());
    if (m_trace != nullptr) {
      m_trace->Connected(d, level);
    }
    m_shown = 0;
    m_everConnected = true;
    m_connected = true;
  }

  void OnDeviceDisconnected(const DeviceInfo&) override {
    m_connected = false;
    PrintLine("disconnected");
    if (m_trace != nullptr) {
      m_trace->Event("disconnected");
    }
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
  // The last nodes that could not be opened; read once the worker is joined.
  const std::vector<RefusedNode>& lastRefused() const { return m_lastRefused; }
  bool connected() const { return m_connected.load(); }
  uint32_t TakeCount() { return m_count.exchange(0); }

 private:
  DeviceManager& m_manager;
  Trace* m_trace;
  int m_shown = 0;                         // worker only
  std::vector<RefusedNode> m_lastRefused;  // worker only, until it is joined
  std::atomic<bool> m_everConnected{false};
  std::atomic<bool> m_connected{false};
  std::atomic<uint32_t> m_count{0};
};

}  // namespace

int RunProbe(const CommandLine& options) {
  PrintLine("ostrelix %s", VersionText().c_str());
  std::unique_ptr<Trace> trace;
  if (!options.traceFile.isEmpty()) {
    trace = std::make_unique<Trace>(options.traceFile.toStdString());
    if (!trace->IsOpen()) {
      std::fprintf(stderr, "ostrelix: cannot write the trace file %s: %s\n", qPrintable(options.traceFile),
                   trace->openError().c_str());
      return kProbeUsage;
    }
  }
  const QcConfig settings = ReadQcConfig(PrintLog, trace.get());
  // The tablets exactly as the window finds them: the same stack, the same
  // accepted vendors.
  const DeviceStack::Sinks sinks{PrintLog, PrintBle};
  std::unique_ptr<DeviceStack> stack;
  if (options.simulate) {
    QString error;
    const auto scenario = LoadScenario(options.scenarioFile, &error);
    if (!scenario) {
      std::fprintf(stderr, "ostrelix: %s\n", qPrintable(error));
      return kProbeUsage;
    }
    stack = DeviceStack::ForScenario(*scenario, sinks, trace.get());
  } else {
    stack = DeviceStack::ForSystem(sinks);
  }
  DeviceManager& manager = stack->manager();
  ProbeHandler handler(manager, trace.get());
  VendorIdSet accepted = settings.vendorIds;
  accepted.insert(kTabletVendorId);
  manager.SetVendorIds(accepted);
  manager.SetHandler(&handler);
  manager.SetStatusObserver(&handler);
  manager.RunWorker();
  // A scenario's key and menu steps have no window here: they do nothing.
  stack->Start();

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.probeSeconds));
  auto nextRate = start + std::chrono::seconds(1);
  bool featureSent = false;
  handler.TakeCount();
  while (Clock::now() < end) {
    std::this_thread::sleep_until(std::min({end, nextRate, Clock::now() + std::chrono::milliseconds(100)}));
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
  stack->Stop();
  int status = kProbeNotFound;
  if (handler.everConnected()) {
    PrintLine("probe: a tablet was found");
    status = kProbeFound;
  } else if (!handler.lastRefused().empty()) {
    const RefusedNode& r = handler.lastRefused().front();
    PrintLine("probe: a tablet is there but cannot be opened: %s: %s; see docs/real-tablet.md",
              NodeText(r.node).c_str(), Reason(r.error).c_str());
    status = kProbeCannotOpen;
  } else {
    PrintLine("probe: no tablet found");
  }
  // What the probe printed or traced is its result: a line lost on the way
  // (a full disk, a closed pipe) makes the run a failed one, whatever it found.
  if (trace) {
    trace->Close();  // a failure is told on standard error by the trace
  }
  const bool outputLost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (outputLost) {
    std::fprintf(stderr, "ostrelix: cannot write the probe's lines to standard output\n");
  }
  if (outputLost || CheckedWriter::AnyFailed()) {
    return kProbeLostOutput;
  }
  return status;
}
