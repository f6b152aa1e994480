// The Bluetooth LE carrier against the virtual GATT peer: how soon a paired
// tablet is connected, and how many pen-data notifications per second go
// from the Bluetooth side through the queue and the worker to the window.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/DeviceManager.h"
#include "device/TabletProtocol.h"
#include "platform/virtual/VirtualBus.h"
#include "support/TabletDataRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pen notifications reach the window as 14-byte reports with id 8.
TabletDataRecorder::Shape PenNotification() {
  return {14, 8, 0};
}

bool WaitConnected(TabletDataRecorder& handler) {
  return handler.WaitFor(TabletDataRecorder::Event::Connected, 1, std::chrono::seconds(60));
}

VirtualModel BlePen() {
  return VirtualModel::BuiltIn("ble-pen").value();
}

// From the tablet's appearance (plugged, device-change notification) to
// OnDeviceConnected: discovery, the GATT open and subscriptions, and the
// three queries, each waiting for its reply.
void BM_BleAppearanceToConnected(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    VirtualBus bus;
    auto device = bus.Add(BlePen());
    TabletDataRecorder handler(PenNotification());
    DeviceManager manager(bus.hidBackend(), bus.usbBackend(), {}, &bus.gattBackend(), [](const std::string&) {});
    manager.SetHandler(&handler);
    manager.RunWorker();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is idle
    state.ResumeTiming();
    const auto start = Clock::now();
    device->Plug();
    manager.NotifyDeviceChange();
    if (!WaitConnected(handler)) state.SkipWithError("no connection");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.PauseTiming();
    manager.Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BleAppearanceToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Notifications per second into the window: a burst of N pen-data
// notifications (N below the queue's cap) from another thread, timed until
// the handler has seen all of them. Counters: rate and lost (must be 0).
void BM_BleNotificationsToWindow(benchmark::State& state) {
  const auto burst = static_cast<uint64_t>(state.range(0));
  VirtualBus bus;
  auto device = bus.Add(BlePen());
  TabletDataRecorder handler(PenNotification());
  DeviceManager manager(bus.hidBackend(), bus.usbBackend(), {}, &bus.gattBackend(), [](const std::string&) {});
  manager.SetHandler(&handler);
  manager.RunWorker();
  device->Plug();
  manager.NotifyDeviceChange();
  if (!WaitConnected(handler)) state.SkipWithError("no connection");
  const std::vector<uint8_t> report = PenReportBytes(8, 0, 1000, 1000, 500);
  uint64_t sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t before = handler.reports();
    const auto start = Clock::now();
    std::thread tablet([&] {
      for (uint64_t i = 0; i < burst; ++i) device->PushReport(report);
    });
    tablet.join();
    while (handler.reports() - before < burst && Clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::yield();
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    sent += burst;
  }
  state.counters["per_second"] = static_cast<double>(handler.reports()) / seconds;
  state.counters["lost"] = static_cast<double>(sent - handler.reports());
  state.counters["dropped_by_cap"] = static_cast<double>(manager.bleNotificationsDropped());
  manager.Stop();
}
BENCHMARK(BM_BleNotificationsToWindow)->Arg(1000)->Arg(9000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A flood of a million notifications with nobody reading: the queue keeps
// at most its cap. Counters: largest size seen and dropped.
void BM_BleQueueFlood(benchmark::State& state) {
  for (auto _ : state) {
    NotificationQueue queue;
    std::size_t largest = 0;
    for (int i = 0; i < 1'000'000; ++i) {
      auto buffer = std::make_unique<NotificationBuffer>();
      buffer->bytes.assign(14, static_cast<uint8_t>(i));
      queue.Push(std::move(buffer));
      if ((i & 1023) == 0) largest = std::max(largest, queue.size());
    }
    largest = std::max(largest, queue.size());
    state.counters["largest"] = static_cast<double>(largest);
    state.counters["dropped"] = static_cast<double>(queue.dropped());
  }
}
BENCHMARK(BM_BleQueueFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
