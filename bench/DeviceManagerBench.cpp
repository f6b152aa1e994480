// The device manager's worker against a virtual tablet: how soon an arrival
// is seen, and what the worker costs while nothing is attached.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/DeviceManager.h"
#include "platform/virtual/VirtualBus.h"
#include "support/TabletDataRecorder.h"

namespace {

// Time from a tablet's arrival to OnDeviceConnected: with a device-change
// notification (arg 1) or found by the once-a-second attempt alone (arg 0).
void ArrivalToConnected(benchmark::State& state) {
  const bool notify = state.range(0) != 0;
  int trial = 0;
  for (auto _ : state) {
    VirtualBus bus;
    auto device = bus.Add(*VirtualModel::BuiltIn("hid-pen"));
    TabletDataRecorder waiter;
    DeviceManager manager(bus.hidBackend(), bus.usbBackend());
    manager.SetHandler(&waiter);
    manager.RunWorker();
    // Arrive at a different moment of the worker's one-second wait each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + (trial++ * 137) % 900));
    const auto start = std::chrono::steady_clock::now();
    device->Plug();
    if (notify) manager.NotifyDeviceChange();
    if (!waiter.WaitFor(TabletDataRecorder::Event::Connected, 1, std::chrono::seconds(60))) {
      state.SkipWithError("no connection");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    manager.Stop();
  }
  state.SetLabel(notify ? "hot-plug event" : "once-a-second attempt");
}
BENCHMARK(ArrivalToConnected)->Arg(1)->Arg(0)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU the worker uses while no tablet is attached (one attempt a second),
// over 5 s; the main thread sleeps meanwhile.
void IdleWorkerCpu(benchmark::State& state) {
  for (auto _ : state) {
    VirtualBus bus;
    bus.Add(*VirtualModel::BuiltIn("hid-pen"));  // present on the bus, never plugged in
    DeviceManager manager(bus.hidBackend(), bus.usbBackend());
    const double before = ProcessCpuSeconds();
    manager.RunWorker();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    manager.Stop();
    const double used = ProcessCpuSeconds() - before;
    state.counters["cpuMsPerSecond"] = used * 1000.0 / 5.0;
    state.counters["attempts"] = static_cast<double>(manager.connectAttempts());
  }
}
BENCHMARK(IdleWorkerCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
