#include "app/Probe.h"

#include <json/value.h>
#include <json/writer.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/CheckQueue.h"
#include "app/CommandLine.h"
#include "app/ConnectionRecording.h"
#include "app/DeviceStack.h"
#include "app/QcConfigFile.h"
#include "app/ResultsFiles.h"
#include "app/ScenarioFile.h"
#include "app/StationStart.h"
#include "app/Trace.h"
#include "app/UnitSerial.h"
#include "app/Version.h"
#include "config/CheckedWriter.h"
#include "config/QcModels.h"
#include "config/SettingsFolders.h"
#include "config/StationSettings.h"
#include "device/ConnectionStatus.h"
#include "device/DeviceInfo.h"
#include "device/DeviceManager.h"
#include "device/IReportTap.h"
#include "device/ITabletDataHander.h"
#include "platform/linux/LinuxUsbBackend.h"
#include "platform/virtual/VirtualBus.h"
#include "qc/check/PenTiming.h"
#include "qc/check/UnitCheck.h"
#include "store/ResultRecorder.h"
#include "system/ErrnoText.h"
#include "system/IClock.h"
#include "system/ThreadSafety.h"

namespace {

constexpr int kReportsShownPerConnection = 5;

Mutex g_outputMutex;  // one line's print on standard output
bool g_json = false;  // set once before any thread prints
// A line of standard output could not be written: the probe stops, and
// prints nothing more there.
std::atomic<bool> g_outputLost{false};

void OutputLost() {
  if (!g_outputLost.exchange(true)) {
    std::fprintf(stderr, "ostrelix: cannot write the probe's lines to standard output\n");
  }
}

// One whole line on standard output, flushed, whichever thread prints it.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintLine(const char* format, ...) {
  MutexLock lock(g_outputMutex);
  if (g_outputLost.load()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) OutputLost();
}

// Whether standard output's reader is gone (a pipe or socket whose other end
// was closed, as by `| head -1`): seen without writing, so that a probe that
// has nothing to print for a while still ends at once. poll(2) reports
// POLLERR and POLLHUP whatever events are asked for; a terminal, a file or a
// pipe with its reader reports neither.
bool StandardOutputClosed() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

// One JSON object on a line of its own.
void PrintJson(const Json::Value& object) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 6;  // microseconds in seconds, tenths of nanoseconds in microseconds
  builder["precisionType"] = "decimal";
  const std::string text = Json::writeString(builder, object);
  PrintLine("%s", text.c_str());
}

Json::Value Kind(const char* kind) {
  Json::Value object(Json::objectValue);
  object["kind"] = kind;
  return object;
}

std::string Narrow(const std::u16string& text) {
  return QString::fromStdU16String(text).toStdString();
}

// A line of text from the device layer or the Bluetooth transport.
void PrintText(const char* kind, const std::string& text) {
  if (g_json) {
    Json::Value object = Kind(kind);
    object["text"] = text;
    PrintJson(object);
  } else {
    PrintLine("%s %s", kind, text.c_str());
  }
}

void PrintLog(const std::u16string& line) {
  PrintText("log", Narrow(line));
}

// The Bluetooth LE transport's diagnostics, one line each.
void PrintBle(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  PrintText("ble", line);
}

// The system's node as people know it: /dev/hidrawN as it is, a vendor USB
// interface as its device's node and interface number.
std::string NodeText(const std::string& node) {
  const std::string usb = LinuxUsbBackend::NodeText(node);
  return usb.empty() ? node : usb;
}

// Why a node could not be opened, in words.
std::string Reason(int error) {
  if (error == EACCES || error == EPERM) return "no access rights (" + ErrnoText(error) + ")";
  if (error == EBUSY) return "busy: another program holds it (" + ErrnoText(error) + ")";
  return ErrnoText(error);
}

std::string Hex(const uint8_t* bytes, int32_t length) {
  std::string hex;
  for (int32_t i = 0; i < length && i < 64; ++i) {
    char part[4];
    std::snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", bytes[i]);
    hex += part;
  }
  return hex;
}

Json::Value InfoJson(const DeviceInfo& d) {
  Json::Value info(Json::objectValue);
  info["vendorId"] = d.vendorId;
  info["productId"] = d.productId;
  info["reportKind"] = d.reportKind;
  info["maxX"] = d.maxX;
  info["maxY"] = d.maxY;
  info["maxPressure"] = d.maxPressure;
  info["lpi"] = d.lpi;
  info["penButtonCount"] = d.penButtonCount;
  info["expressKeyCount"] = d.expressKeyCount;
  info["softKeyCount"] = d.softKeyCount;
  info["paramByte13"] = d.paramByte13;
  info["paramByte14"] = d.paramByte14;
  info["paramByte15"] = d.paramByte15;
  info["oemCode"] = Narrow(d.oemCode);
  info["rdCode"] = Narrow(d.rdCode);
  info["firmwareDate"] = Narrow(d.firmwareDate);
  info["secondaryFirmwareDate"] = Narrow(d.secondaryFirmwareDate);
  return info;
}

// The reports' timing, from the worker's read times, by the checklist's own
// engine (PenTiming): every report of a connection counted, the intervals of
// pen reports in proximity measured, the station's hold-ups told apart. With --probe-reports each
// report is printed here, with its time since the connection opened.
class ProbeTiming final : public IReportTap {
 public:
  explicit ProbeTiming(bool printReports) : m_printReports(printReports) {}

  void OnConnectionOpened(const ConnectionFacts& facts, int64_t nowNs) override {
    MutexLock lock(m_mutex);
    m_timing.Clear();
    m_openedNs = nowNs;
    m_serial = CleanSerial(facts.serialNumber);
  }
  void OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) override {
    {
      MutexLock lock(m_mutex);
      m_timing.OnRead(readNs, bytes, length);
    }
    if (!m_printReports) return;
    const double seconds = static_cast<double>(readNs - m_openedNs) / 1e9;
    if (g_json) {
      Json::Value object = Kind("report");
      object["t"] = seconds;
      object["hex"] = Hex(bytes, length);
      PrintJson(object);
    } else {
      PrintLine("report %.6f %s", seconds, Hex(bytes, length).c_str());
    }
  }
  void OnConnectionClosed(int64_t, const char*) override {}

  struct Figures {
    PenTiming::ReadCounts counts;
    TimingFigures timing;
  };
  // The connection's USB serial number, printable (empty: none). Set before
  // the handler hears of the connection.
  std::string serial() {
    MutexLock lock(m_mutex);
    return m_serial;
  }
  // final: the last figures of the connection, every open stretch closed.
  Figures Now(int64_t nowNs, bool final) {
    MutexLock lock(m_mutex);
    if (final) m_timing.Settle();
    return {m_timing.Counts(nowNs), m_timing.Figures()};
  }

 private:
  const bool m_printReports;
  Mutex m_mutex;
  PenTiming m_timing GUARDED_BY(m_mutex);
  std::string m_serial GUARDED_BY(m_mutex);
  int64_t m_openedNs = 0;  // the worker's
};

class ProbeHandler final : public ITabletDataHander, public IConnectionObserver {
 public:
  ProbeHandler(DeviceManager& manager, ProbeTiming& timing, Trace* trace, bool everyReportShown)
      : m_manager(manager), m_timing(timing), m_trace(trace), m_everyReportShown(everyReportShown) {}

  void OnConnectionStatus(const ConnectionStatus& status) override {
    if (status.state == ConnectionStatus::State::Connected) {
      if (g_json) {
        Json::Value object = Kind("node");
        object["node"] = NodeText(status.node);
        object["identity"] = Narrow(status.identity);
        PrintJson(object);
      } else {
        PrintLine("node %s %s", NodeText(status.node).c_str(), Narrow(status.identity).c_str());
      }
      return;
    }
    for (const RefusedNode& r : status.refused) {
      if (g_json) {
        Json::Value object = Kind("refused");
        object["node"] = NodeText(r.node);
        object["identity"] = Narrow(r.identity);
        object["error"] = r.error;
        object["reason"] = Reason(r.error);
        PrintJson(object);
      } else {
        PrintLine("cannot open %s (%s): %s", NodeText(r.node).c_str(), Narrow(r.identity).c_str(),
                  Reason(r.error).c_str());
      }
      if (m_trace != nullptr) {
        m_trace->Refused(NodeText(r.node), Narrow(r.identity), r.error, Reason(r.error));
      }
    }
    if (!status.refused.empty()) {
      m_lastRefused = status.refused;
    }
  }

  void OnDeviceConnected(const DeviceInfo& d) override {
    int32_t level = 0;
    m_manager.GetBatteryLevel(&level);
    const std::string product = Narrow(m_manager.productName());
    const std::string serial = m_timing.serial();
    if (g_json) {
      Json::Value object = Kind("connected");
      object["info"] = InfoJson(d);
      object["battery"] = level;
      object["product"] = product;
      object["serial"] = serial;
      PrintJson(object);
    } else {
      PrintLine(
          "connected vid=%04x pid=%04x kind=%u maxX=%u maxY=%u pressure=%u lpi=%u buttons=%u keys=%u softkeys=%u "
          "p13=%u p14=%u p15=%u oem=%s rd=%s fw=%s fw2=%s",
          d.vendorId, d.productId, d.reportKind, d.maxX, d.maxY, unsigned{d.maxPressure}, unsigned{d.lpi},
          unsigned{d.penButtonCount}, unsigned{d.expressKeyCount}, unsigned{d.softKeyCount}, unsigned{d.paramByte13},
          unsigned{d.paramByte14}, unsigned{d.paramByte15}, Narrow(d.oemCode).c_str(), Narrow(d.rdCode).c_str(),
          Narrow(d.firmwareDate).c_str(), Narrow(d.secondaryFirmwareDate).c_str());
      PrintLine("battery %d", level);
      PrintLine("product %s", product.c_str());
      PrintLine("serial %s", serial.empty() ? "(none)" : serial.c_str());
    }
    if (m_trace != nullptr) {
      m_trace->Connected(d, level);
    }
    m_shown = 0;
    m_everConnected = true;
    m_connected = true;
  }

  void OnDeviceDisconnected(const DeviceInfo&) override {
    m_connected = false;
    if (g_json) {
      PrintJson(Kind("disconnected"));
    } else {
      PrintLine("disconnected");
    }
    if (m_trace != nullptr) {
      m_trace->Event("disconnected");
    }
  }

  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t) override {
    m_count.fetch_add(1);
    // With --probe-reports every report is printed with its time; else the
    // first few of a connection, in the plain text only.
    if (m_everyReportShown || g_json || m_shown >= kReportsShownPerConnection) return;
    ++m_shown;
    PrintLine("report %s", Hex(bytes, length).c_str());
  }

  bool everConnected() const { return m_everConnected.load(); }
  // The last nodes that could not be opened; read once the worker is joined.
  const std::vector<RefusedNode>& lastRefused() const { return m_lastRefused; }
  bool connected() const { return m_connected.load(); }
  uint32_t TakeCount() { return m_count.exchange(0); }

 private:
  DeviceManager& m_manager;
  ProbeTiming& m_timing;
  Trace* m_trace;
  const bool m_everyReportShown;
  int m_shown = 0;                         // worker only
  std::vector<RefusedNode> m_lastRefused;  // worker only, until it is joined
  std::atomic<bool> m_everConnected{false};
  std::atomic<bool> m_connected{false};
  std::atomic<uint32_t> m_count{0};
};

// The report timing: each second while connected, and once more for the
// last connection when the probe ends (final; count is then the reports
// since the last second's line).
void PrintTiming(uint32_t count, const ProbeTiming::Figures& figures, bool final) {
  const PenTiming::ReadCounts& c = figures.counts;
  const TimingFigures& t = figures.timing;
  const auto us = [](int64_t ns) { return static_cast<double>(ns) / 1000.0; };
  if (g_json) {
    Json::Value object = Kind("timing");
    if (final) object["final"] = true;
    object["reportsThisSecond"] = count;
    object["reportsPerSecond"] = c.reportsPerSecond;
    object["ratedSeconds"] = c.ratedSeconds;
    object["reports"] = static_cast<Json::UInt64>(c.reports);
    object["firstReportUs"] = static_cast<Json::Int64>(c.firstReportNs / 1000);
    object["lastReportUs"] = static_cast<Json::Int64>(c.lastReportNs / 1000);
    object["intervals"] = static_cast<Json::UInt64>(t.intervals);
    object["intervalMinUs"] = us(t.minNs);
    object["intervalMedianUs"] = us(t.medianNs);
    object["intervalP99Us"] = us(t.p99Ns);
    object["intervalMaxUs"] = us(t.maxNs);
    object["jitterUs"] = t.jitterNs / 1000.0;
    object["gaps"] = static_cast<Json::UInt64>(t.gaps);
    object["missedEstimate"] = static_cast<Json::UInt64>(c.missedEstimate);
    object["handoffDrops"] = 0;  // the probe draws nothing: it drops nothing
    object["heldEpisodes"] = static_cast<Json::UInt64>(t.heldEpisodes);
    object["heldIntervals"] = static_cast<Json::UInt64>(t.heldIntervals);
    object["heldMaxUs"] = us(t.heldMaxNs);
    object["unclearEpisodes"] = static_cast<Json::UInt64>(t.unclearEpisodes);
    object["unclearMaxUs"] = us(t.unclearMaxNs);
    PrintJson(object);
  } else {
    if (!final) PrintLine("rate %u/s", count);
    PrintLine(
        "timing%s median=%g/s reports=%llu interval min=%.1f median=%.1f p99=%.1f max=%.1f us jitter=%.1f us gaps=%llu "
        "missed=%llu",
        final ? " final" : "", c.reportsPerSecond, static_cast<unsigned long long>(c.reports), us(t.minNs),
        us(t.medianNs), us(t.p99Ns), us(t.maxNs), t.jitterNs / 1000.0, static_cast<unsigned long long>(t.gaps),
        static_cast<unsigned long long>(c.missedEstimate));
    if (t.heldEpisodes > 0) {
      PrintLine("station held reads up %llu times, up to %.1f us (%llu not made up for)",
                static_cast<unsigned long long>(t.heldEpisodes), us(t.heldMaxNs),
                static_cast<unsigned long long>(t.unclearEpisodes));
    }
  }
}

// SIGINT or SIGTERM during a check (--check): the check ends ABORTED and is
// kept, instead of the run vanishing with it.
volatile std::sig_atomic_t g_interrupted = 0;

void Interrupted(int) {
  g_interrupted = 1;
}

// Where an ended result is kept, as the trace's verdict event and the probe's
// lines name it.
const char* KeptName(int kept) {
  switch (kept) {
    case 1:
      return "store";
    case 2:
      return "fallbackFile";
    default:
      return "nowhere";
  }
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The check of the first unit (--check), as the window's CheckStation does
// it, without a window: the same UnitCheck, the same golden models, the same
// results recorder and result fields. Every report the worker reads comes
// through a CheckQueue; the probe's main thread drains it every tenth of a
// second and owns everything else here. Each item's change and the verdict
// are printed; the result is recorded when the check ends, and the verdict is
// traced once the recorder has stopped and so says where it is kept.
//
// Threads: the main thread owns this object; the queue is the worker's way
// in; m_kept is set on the recorder's store thread.
class ProbeCheck {
 public:
  struct Services {
    Trace* trace = nullptr;
    ResultRecorder* results = nullptr;  // nullptr: no data folder, results are not kept
    std::string station;
    std::string account;
    CheckSource source;
    std::shared_ptr<const QcModels> models;
    std::string modelsProblem;
  };

  explicit ProbeCheck(Services services) : m_services(std::move(services)) {
    m_check.setListener({[this](const CheckItem& item, bool stateChanged) { OnItemChanged(item, stateChanged); },
                         [this](const CheckItem& item) {
                           if (m_services.trace != nullptr) m_services.trace->Failing(item, m_check.result().resultId);
                         },
                         [this](const CheckResult& result) { OnEnded(result); }});
    m_sink.opened = [this](const ConnectionFacts& facts) { OnOpened(facts); };
    m_sink.report = [this](const uint8_t* bytes, int length, uint32_t kind, int64_t readNs) {
      m_check.OnReport(bytes, length, kind, readNs);
    };
    m_sink.lost = [this](uint64_t count) { m_check.OnReportsLost(count); };
    m_sink.closed = [this](bool byProgram) {
      m_check.End(byProgram ? UnitCheck::EndReason::Shutdown : UnitCheck::EndReason::Unplugged);
    };
  }

  IReportTap* tap() { return &m_queue; }

  // What the worker read since the last call, to the check.
  void Drain() { m_queue.Drain(m_sink); }
  // About once a second: the report timing to the check.
  void Tick() {
    if (m_check.inProgress()) m_check.Tick();
  }
  // The probe ends with the check under way: by its time limit the operator
  // ended it (pending items fail), by an interruption or lost output it is
  // cut short (ABORTED).
  void End(UnitCheck::EndReason reason) { m_check.End(reason); }

  bool ended() const { return m_result.has_value(); }
  const std::optional<CheckResult>& result() const { return m_result; }

  // After the recorder stopped: where the result is kept, printed and traced.
  // Returns false when it is kept nowhere though a store was meant to take it.
  bool TellKept() {
    if (!m_result) return true;
    const int kept = m_kept.load();
    const char* where = KeptName(kept);
    if (m_services.trace != nullptr) m_services.trace->Verdict(*m_result, where);
    if (g_json) {
      Json::Value object = Kind("kept");
      object["resultId"] = m_result->resultId;
      object["where"] = where;
      PrintJson(object);
    } else {
      PrintLine("result %s kept %s", m_result->resultId.c_str(),
                kept == 1   ? "in the store"
                : kept == 2 ? "in the fallback file"
                            : "nowhere");
    }
    return kept != 0 || m_services.results == nullptr;
  }

 private:
  void OnOpened(const ConnectionFacts& facts) {
    if (m_result || m_check.inProgress()) return;  // the probe checks the first unit only
    m_serial = CleanSerial(facts.serialNumber);
    UnitCheck::Start start;
    start.identity = facts.info;
    start.battery = facts.battery;
    start.identityKnown = m_services.source.identityKnown;
    start.modelOverride = m_services.source.modelOverride;
    start.models = m_services.models;
    start.modelsProblem = m_services.modelsProblem;
    m_check.Begin(start);
  }

  void OnItemChanged(const CheckItem& item, bool stateChanged) {
    if (!stateChanged) return;
    if (m_services.trace != nullptr) m_services.trace->CheckItem(item);
    m_printedFigures[item.name] = item.figure;
    PrintItem(item);
  }

  static void PrintItem(const CheckItem& item) {
    if (g_json) {
      Json::Value object = Kind("check");
      object["item"] = item.name;
      object["state"] = ItemStateName(item.state);
      object["figure"] = item.figure;
      PrintJson(object);
    } else if (item.figure.empty()) {
      PrintLine("check %s: %s", item.name.c_str(), ItemStateName(item.state));
    } else {
      PrintLine("check %s: %s, %s", item.name.c_str(), ItemStateName(item.state), item.figure.c_str());
    }
  }

  void OnEnded(const CheckResult& ended) {
    CheckResult result = ended;
    result.station = m_services.station;
    result.account = m_services.account;
    result.serial = m_serial;
    result.source = m_services.source.kind;
    result.sourceFile = m_services.source.file;
    result.sourceSha256 = m_services.source.sha256;
    result.programVersion = VersionText();
    // The lines end with the figures the result keeps.
    for (const CheckItem& item : result.items) {
      const auto printed = m_printedFigures.find(item.name);
      if (printed == m_printedFigures.end() || printed->second != item.figure) {
        if (m_services.trace != nullptr) m_services.trace->CheckItem(item);
        m_printedFigures[item.name] = item.figure;
        PrintItem(item);
      }
    }
    const std::vector<std::string> failed = result.FailedItems();
    const std::vector<std::string> errors = result.ErrorItems();
    if (g_json) {
      Json::Value object = Kind("verdict");
      object["verdict"] = VerdictName(result.verdict);
      object["resultId"] = result.resultId;
      object["serial"] = result.serial;
      object["rdCode"] = Narrow(result.identity.rdCode);
      object["failed"] = Json::Value(Json::arrayValue);
      for (const std::string& name : failed) object["failed"].append(name);
      object["errors"] = Json::Value(Json::arrayValue);
      for (const std::string& name : errors) object["errors"].append(name);
      PrintJson(object);
    } else {
      const std::string& named = result.verdict == Verdict::Fail ? Joined(failed) : Joined(errors);
      PrintLine("verdict %s%s%s", VerdictName(result.verdict), named.empty() ? "" : ": ", named.c_str());
    }
    if (m_services.results != nullptr) {
      // Called on the recorder's store thread: only noted.
      m_services.results->Record(result, [this](const std::string&, ResultRecorder::Kept where) {
        m_kept.store(where == ResultRecorder::Kept::InStore ? 1 : 2);
      });
    }
    m_result = std::move(result);
  }

  Services m_services;
  CheckQueue m_queue;
  CheckQueue::Sink m_sink;
  UnitCheck m_check;
  std::string m_serial;
  std::map<std::string, std::string> m_printedFigures;
  std::optional<CheckResult> m_result;
  std::atomic<int> m_kept{0};  // 0 not (yet) durable, 1 the store, 2 the fallback file
};

}  // namespace

int ProbeCheckStatus(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return kProbePass;
    case Verdict::Fail:
      return kProbeFail;
    case Verdict::Error:
      return kProbeError;
    case Verdict::Aborted:
      return kProbeAborted;
    case Verdict::None:
    case Verdict::InProgress:
      break;
  }
  return kProbeNotFound;
}

int RunProbe(const CommandLine& options) {
  g_json = options.json;
  if (g_json) {
    Json::Value object = Kind("version");
    object["version"] = VersionText();
    PrintJson(object);
  } else {
    PrintLine("ostrelix %s", VersionText().c_str());
  }
  std::unique_ptr<Trace> trace;
  if (!StationStart::OpenTrace(options, trace)) {
    return kProbeUsage;
  }
  const QcConfig settings = ReadQcConfig(PrintLog, trace.get());
  // The tablets exactly as the window finds them: the same stack, the same
  // accepted vendors.
  QString error;
  std::optional<StationStart::Tablets> tablets =
      StationStart::MakeTablets(options, settings, {PrintLog, PrintBle}, trace.get(), &error);
  if (!tablets) {
    std::fprintf(stderr, "ostrelix: %s\n", qPrintable(error));
    return kProbeUsage;
  }
  std::unique_ptr<DeviceStack>& stack = tablets->stack;
  DeviceManager& manager = stack->manager();
  ProbeTiming timing(options.probeReports);
  ProbeHandler handler(manager, timing, trace.get(), options.probeReports);
  manager.AddReportTap(&timing);
  // --check: the golden models, the station's settings and its results, as
  // the window has them.
  StationStart::Results results;
  std::unique_ptr<ResultRecorder> recorder;
  std::unique_ptr<ProbeCheck> check;
  if (options.check) {
    ProbeCheck::Services services;
    services.trace = trace.get();
    services.source = tablets->source;
    const auto log = [](const std::string& line) { PrintText("log", line); };
    StationStart::GoldenModels golden = StationStart::LoadGoldenModels(log);
    services.models = std::move(golden.models);
    services.modelsProblem = std::move(golden.problem);
    results = StationStart::StartResults(
        options,
        [](const std::string& message) {
          if (!message.empty()) PrintText("results", message);
        },
        log);
    recorder = std::move(results.recorder);
    services.station = results.station.station;
    services.account = AccountName();
    services.results = recorder.get();
    check = std::make_unique<ProbeCheck>(std::move(services));
    manager.AddReportTap(check->tap());
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  // The probe stops at the first output it cannot write: a line of
  // standard output, a line of the trace, a recording.
  const auto outputFailed = [&trace](const ConnectionRecording* recording) {
    if (!g_outputLost.load() && StandardOutputClosed()) OutputLost();
    return g_outputLost.load() || (trace && trace->failed()) || (recording != nullptr && recording->faultTotal() > 0);
  };
  if (outputFailed(nullptr)) {
    if (trace) trace->Close();
    return kProbeLostOutput;
  }
  std::unique_ptr<ConnectionRecording> recording;
  if (!options.recordFile.isEmpty()) {
    recording = ConnectionRecording::ToFile(
        options.recordFile.toStdString(),
        RecordingLimits::FromMegabytes(settings.recordingFileMB, settings.recordingFolderMB),
        [](const std::string& message) { PrintText("recording", message); });
    recording->Attach(manager, stack->bus() != nullptr ? &stack->bus()->descriptorSource() : nullptr);
  }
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
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.probeTimeLimit()));
  auto nextRate = start + std::chrono::seconds(1);
  bool featureSent = false;
  handler.TakeCount();
  while (Clock::now() < end && !outputFailed(recording.get()) && g_interrupted == 0) {
    std::this_thread::sleep_until(std::min({end, nextRate, Clock::now() + std::chrono::milliseconds(100)}));
    if (check) {
      check->Drain();
      // The check ends with the unit's PASS or when it goes.
      if (check->ended()) break;
    }
    if (options.probeFeature && !featureSent && handler.connected()) {
      featureSent = true;
      const std::u16string result =
          manager.SendFeatureCommand(options.probeFeature->first, options.probeFeature->second);
      if (g_json) {
        Json::Value object = Kind("feature");
        object["result"] = Narrow(result);
        PrintJson(object);
      } else {
        PrintLine("feature %s", Narrow(result).c_str());
      }
    }
    if (Clock::now() >= nextRate) {
      nextRate += std::chrono::seconds(1);
      const uint32_t count = handler.TakeCount();
      if (handler.connected()) PrintTiming(count, timing.Now(SteadyNowNs(), false), false);
      if (check) check->Tick();
    }
  }
  if (check) {
    // Everything read so far counts; then a check still under way ends: at
    // the time limit as by the operator (pending items fail), cut short by an
    // interruption or lost output (ABORTED).
    check->Drain();
    const bool cutShort = g_interrupted != 0 || outputFailed(recording.get());
    check->End(cutShort ? UnitCheck::EndReason::Shutdown : UnitCheck::EndReason::Operator);
  }
  stack->Stop();
  if (handler.everConnected()) PrintTiming(handler.TakeCount(), timing.Now(SteadyNowNs(), true), true);
  // The recording is closed and written out (a file the user named takes
  // its name now).
  const uint64_t recordingFaults = recording ? recording->Finish() : 0;
  int status = kProbeNotFound;
  std::string words = "no tablet found";
  const RefusedNode* refused = handler.lastRefused().empty() ? nullptr : &handler.lastRefused().front();
  if (handler.everConnected()) {
    status = kProbeFound;
    words = "a tablet was found";
  } else if (refused != nullptr) {
    status = kProbeCannotOpen;
    words = "a tablet is there but cannot be opened: " + NodeText(refused->node) + ": " + Reason(refused->error) +
            "; see docs/real-tablet.md";
  }
  bool resultLost = false;
  const char* verdict = nullptr;
  if (check) {
    // The result is taken into the store (or the fallback file) first;
    // bounded (ResultRecorder::Stop).
    if (recorder) recorder->Stop();
    resultLost = !check->TellKept();
    if (check->result()) {
      verdict = VerdictName(check->result()->verdict);
      status = ProbeCheckStatus(check->result()->verdict);
      words = verdict;
      const std::vector<std::string> named =
          check->result()->verdict == Verdict::Fail ? check->result()->FailedItems() : check->result()->ErrorItems();
      if (!named.empty()) words += ": " + Joined(named);
    }
  }
  if (g_json) {
    Json::Value object = Kind("end");
    object["found"] = handler.everConnected();
    if (verdict != nullptr) object["verdict"] = verdict;
    object["status"] = resultLost ? kProbeLostOutput : status;
    object["text"] = words;
    PrintJson(object);
  } else {
    PrintLine("probe: %s", words.c_str());
  }
  // What the probe printed or traced is its result: a line lost on the way
  // (a full disk, a closed pipe) makes the run a failed one, whatever it found.
  if (trace) {
    trace->Close();  // a failure is told on standard error by the trace
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) OutputLost();
  if (recordingFaults != 0) {
    std::fprintf(stderr, "ostrelix: the recording into %s could not be written in full (see its lines)\n",
                 qPrintable(options.recordFile));
  }
  if (resultLost) {
    std::fprintf(stderr, "ostrelix: the check's result could not be kept (see the lines above)\n");
  }
  if (g_outputLost.load() || CheckedWriter::AnyFailed() || recordingFaults != 0 || resultLost) {
    return kProbeLostOutput;
  }
  return status;
}
