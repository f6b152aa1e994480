// What one pen report costs, from its bytes to pixels in the canvas, and how
// the whole hand-off keeps up with fast tablets.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ReportHandoff.h"
#include "device/DeviceManager.h"
#include "device/TabletReport.h"
#include "platform/virtual/ScenarioPlayer.h"
#include "platform/virtual/VirtualBus.h"
#include "qc/Canvas.h"
#include "qc/ICanvasView.h"
#include "qc/QcScreen.h"
#include "qc/check/PenTiming.h"
#include "qc/check/UnitCheck.h"
#include "record/HidRecordingWriter.h"
#include "record/Recorder.h"
#include "support/Reports.h"
#include "system/IClock.h"
#include "system/ISystemPointer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

DeviceInfo Tablet() {
  DeviceInfo info;
  info.maxX = 50800;
  info.maxY = 31750;
  info.maxPressure = 8191;
  info.rdCode = u"B3n5";
  info.firmwareDate = u"261201";
  return info;
}

// Stands in for the window: remembers the region it was asked to show, or,
// for the literal variant, copies the whole canvas as a window copy would.
class BenchView final : public ICanvasView {
 public:
  void ShowCanvas(const QRect& region) override {
    shown = shown.united(region);
    if (fullCopy && screen != nullptr && screen->canvas() != nullptr) {
      const QImage* image = screen->canvas()->image();
      std::memcpy(window.data(), image->constBits(), static_cast<std::size_t>(image->sizeInBytes()));
    }
  }
  void PlaceCursor(QPoint) override {}

  bool fullCopy = false;
  QcScreen* screen = nullptr;
  std::vector<uchar> window = std::vector<uchar>(static_cast<std::size_t>(kWidth) * kHeight * 4);
  QRect shown;
};

class NoPointer final : public ISystemPointer {
 public:
  void MoveAbsolute(int, int) override {}
  void LeftDown() override {}
  void LeftUp() override {}
};

struct Station {
  explicit Station(bool fullCopy, Canvas::Drawing drawing = Canvas::Drawing::Quick) {
    view.fullCopy = fullCopy;
    screen = std::make_unique<QcScreen>([fonts = CanvasFonts::Create(), drawing](
                                            int w, int h) { return std::make_unique<Canvas>(w, h, fonts, drawing); },
                                        view, clock, pointer);
    view.screen = screen.get();
    screen->OnCanvasResized(kWidth, kHeight);
    screen->ApplyConnected(Tablet(), 80);
  }
  BenchView view;
  SteadyClock clock;
  NoPointer pointer;
  std::unique_ptr<QcScreen> screen;
};

// 4096 reports of a pen moving in a circle with changing pressure.
std::vector<TabletReport> PenPath() {
  std::vector<TabletReport> reports;
  for (int i = 0; i < 4096; ++i) {
    const double a = i * 0.01;
    const int x = static_cast<int>(25400 + 12000 * std::cos(a));
    const int y = static_cast<int>(15875 + 9000 * std::sin(a));
    const int p = 200 + (i * 37) % 7000;
    reports.push_back(PenReport(8, 0x81, x, y, p));
  }
  return reports;
}

// Arguments: the brush, then 0 for the canvas as the program has it, 1 for
// the painter drawing everything (the reference the quick ways are held
// against).
void RunPenReports(benchmark::State& state, bool fullCopy) {
  const auto drawing = state.range(1) == 0 ? Canvas::Drawing::Quick : Canvas::Drawing::PainterOnly;
  Station station(fullCopy, drawing);
  station.screen->style().brushType = static_cast<BrushType>(state.range(0));
  const std::vector<TabletReport> path = PenPath();
  std::size_t i = 0;
  for (auto _ : state) {
    station.screen->DispatchTabletReport(path[i]);
    i = (i + 1) % path.size();
  }
  state.SetItemsProcessed(state.iterations());
  const char* brush = station.screen->style().brushType == BrushType::FixedLine      ? "fixed line"
                      : station.screen->style().brushType == BrushType::PressureLine ? "pressure line"
                                                                                     : "dots";
  state.SetLabel(std::string(brush) + (drawing == Canvas::Drawing::Quick ? "" : ", painter only"));
}

// Decode, stroke, pressure bar and dirty region: what the program does.
void PenReport(benchmark::State& state) {
  RunPenReports(state, false);
}
// The same with a copy of the whole canvas per report.
void PenReportFullCopy(benchmark::State& state) {
  RunPenReports(state, true);
}

// The check's share: one pen report, as read, into a check under way (its
// decoding, the rules and the timing), beside PenReport's figures.
void CheckReport(benchmark::State& state) {
  auto models = std::make_shared<QcModels>();
  GoldenModel model;
  model.rdCode = "B3n5";
  model.maxX = 50800;
  model.maxY = 31750;
  model.maxPressure = 8191;
  model.firmwareDates = {"261201"};
  model.expressKeys = 8;
  models->byRdCode.emplace(model.rdCode, model);
  UnitCheck check;
  UnitCheck::Start start;
  start.identity = Tablet();
  start.battery = 80;
  start.models = models;
  check.Begin(start);
  const std::vector<TabletReport> path = PenPath();
  std::size_t i = 0;
  int64_t readNs = 0;
  for (auto _ : state) {
    check.OnReport(path[i].bytes.data(), 12, 0, readNs);
    readNs += 4'000'000;
    i = (i + 1) % path.size();
  }
  if (!check.inProgress()) {
    state.SkipWithError("the check ended: the loop did not measure the check under way");
  }
  state.SetItemsProcessed(state.iterations());
}

// What the worker adds to each report read: the monotonic stamp and the
// report timing under a lock (as the probe's tap does).
void ReadStamp(benchmark::State& state) {
  std::mutex mutex;
  PenTiming timing;
  const std::vector<TabletReport> path = PenPath();
  std::size_t i = 0;
  for (auto _ : state) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    {
      std::lock_guard lock(mutex);
      timing.OnRead(now, path[i].bytes.data(), 12);
    }
    i = (i + 1) % path.size();
  }
  benchmark::DoNotOptimize(timing.Figures());
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(PenReport)->ArgsProduct({{0, 1, 2}, {0, 1}})->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CheckReport)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadStamp)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(PenReportFullCopy)->ArgsProduct({{0, 1, 2}, {0}})->Repetitions(5)->ReportAggregatesOnly(true);

// What recording adds to the pen path, per report, beside PenReport's
// figures: the worker's read time and the recorder's copy into its ring
// (RecorderReport), with the writer thread writing a file in a temporary
// folder; and, for comparison, formatting the line on the worker into a
// buffered stdio stream (RecorderDirectFormat), the other way the worker
// could write. Every 4096 reports the timer stops while the writer catches
// up, so the ring never overflows (the "lost" counter shows 0).
struct BenchFolder {
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrelix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

std::vector<std::vector<uint8_t>> PenBytes() {
  std::vector<std::vector<uint8_t>> out;
  for (const TabletReport& r : PenPath()) out.emplace_back(r.bytes.begin(), r.bytes.begin() + 12);
  return out;
}

void RecorderReport(benchmark::State& state) {
  BenchFolder temp;
  RecordingLimits limits;
  limits.maxFileBytes = limits.maxFolderBytes = RecordingLimits::kLargestFileBytes;
  RecordingFolder folder(temp.path, limits);
  Recorder::Options options;
  options.maxFileBytes = limits.maxFileBytes;
  std::string message;
  Recorder recorder(folder, options, [&message](const std::string& m) { message = m; });
  RecordingIdentity identity;
  identity.info = Tablet();
  recorder.Begin(identity, SteadyNowNs(), std::chrono::system_clock::now());
  const auto path = PenBytes();
  std::size_t i = 0;
  for (auto _ : state) {
    recorder.Report(path[i % path.size()].data(), 12, SteadyNowNs());
    if (++i % 4096 == 0) {
      state.PauseTiming();
      recorder.Flush();
      state.ResumeTiming();
    }
  }
  recorder.End(SteadyNowNs(), "disconnected");
  recorder.Flush();
  state.SetItemsProcessed(state.iterations());
  state.counters["lost"] = static_cast<double>(recorder.lostTotal());
  state.SetLabel(message.empty() ? "to a file" : message);
}

void RecorderDirectFormat(benchmark::State& state) {
  BenchFolder temp;
  FILE* file = std::fopen((temp.path + "/direct.hid").c_str(), "w");
  if (file == nullptr) {
    state.SkipWithError("cannot create a file");
    return;
  }
  std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
  const auto path = PenBytes();
  const int64_t start = SteadyNowNs();
  std::string line;
  std::size_t i = 0;
  for (auto _ : state) {
    line.clear();
    AppendEventLine(line, (SteadyNowNs() - start) / 1000, path[i % path.size()].data(), 12);
    std::fwrite(line.data(), 1, line.size(), file);
    if (++i % (1 << 20) == 0) std::rewind(file);  // keeps the file at about 60 MB
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(RecorderReport)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(RecorderDirectFormat)->Repetitions(5)->ReportAggregatesOnly(true);

// Runs the GUI thread's event loop as the program does (blocking while there
// is nothing to do) until the condition holds; it is checked every 20 ms.
void RunEventLoopUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(20);
  if (!done()) loop.exec();
}

double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// A virtual tablet sending pen reports at the given rate for 5 s, read by
// the device manager's worker and carried through the hand-off into the
// screen, with the GUI thread running its event loop.
//
// Where the GUI thread's time goes: decodeUs is the mean time in the screen
// per delivered report (bytes to pixels); guiCpuUs the GUI thread's CPU
// time per delivered report while the reports flow (decode plus the event
// loop's dispatch of the queued delivery); gapUs the mean wall time from the
// end of one delivery to the start of the next (the worker reading the next
// report, the queued call crossing threads, the GUI thread waking).
void Handoff(benchmark::State& state) {
  const int rateHz = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Station station(false);
    using Clock = std::chrono::steady_clock;
    double decodeUs = 0;
    double gapUs = 0;
    uint64_t gaps = 0;
    std::optional<Clock::time_point> lastEnd;
    ReportHandoff handoff(
        ReportHandoff::Sinks{[&](const TabletReport& r) {
                               const auto start = Clock::now();
                               if (lastEnd) {
                                 gapUs += std::chrono::duration<double, std::micro>(start - *lastEnd).count();
                                 ++gaps;
                               }
                               station.screen->DispatchTabletReport(r);
                               lastEnd = Clock::now();
                               decodeUs += std::chrono::duration<double, std::micro>(*lastEnd - start).count();
                             },
                             {},
                             {},
                             {}});
    VirtualBus bus;
    auto model = VirtualModel::BuiltIn("hid-pen");
    auto device = bus.Add(*model);
    device->Plug();
    DeviceManager manager(bus.hidBackend(), bus.usbBackend());
    manager.SetHandler(&handoff);
    manager.RunWorker();
    RunEventLoopUntil([&manager] { return manager.tabletConnected(); });
    ScenarioStep stroke;
    stroke.kind = ScenarioStep::Kind::Stroke;
    stroke.points = {{1000, 1000}, {49000, 30000}, {1000, 30000}, {49000, 1000}};
    stroke.durationMs = 5000;
    stroke.rateHz = rateHz;
    ScenarioPlayer player(device, {stroke}, false);
    const uint64_t decodedBefore = handoff.decodedTotal();
    const double cpuBefore = ThreadCpuUs();
    lastEnd.reset();
    player.Start();
    RunEventLoopUntil([&player] { return player.Finished(); });
    // Let the last reports through.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    RunEventLoopUntil([end] { return std::chrono::steady_clock::now() >= end; });
    const double guiCpuUs = ThreadCpuUs() - cpuBefore;
    handoff.Close();
    manager.Stop();
    const auto delivered = static_cast<double>(std::max<uint64_t>(handoff.decodedTotal() - decodedBefore, 1));
    state.counters["sent"] = static_cast<double>(player.reportsSent());
    state.counters["lostAtDevice"] = static_cast<double>(device->droppedReports());
    state.counters["counted"] = static_cast<double>(handoff.countedTotal());
    state.counters["decoded"] = static_cast<double>(handoff.decodedTotal());
    state.counters["droppedBusy"] = static_cast<double>(handoff.droppedBusyTotal());
    state.counters["decodeUs"] = decodeUs / delivered;
    state.counters["guiCpuUs"] = guiCpuUs / delivered;
    state.counters["gapUs"] = gaps > 0 ? gapUs / static_cast<double>(gaps) : 0.0;
  }
}

BENCHMARK(Handoff)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(16000)
    ->Arg(32000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
