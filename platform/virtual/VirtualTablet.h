#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "device/IDeviceSource.h"
#include "platform/virtual/Scenario.h"

// A tablet that exists only in software: it plays a scenario (connect, pen
// strokes at a chosen rate, button presses, raw reports, disconnect) from its
// own thread into an ITabletDataHander, as a real tablet's device layer would.
//
// Threads: Start and Stop on the owner's thread; everything else on the
// tablet's own thread. Key steps go to the key sink, which must hand them to
// the GUI thread itself.
class VirtualTablet final : public IDeviceSource {
 public:
  using KeySink = std::function<void(const std::string& key)>;

  explicit VirtualTablet(Scenario scenario, KeySink keySink = {});
  ~VirtualTablet() override;

  void Start(ITabletDataHander& handler) override;
  void Stop() override;
  int GetBatteryLevel() override { return m_scenario.battery; }

  // Whether the scenario has run to its end (never, with repeat).
  bool Finished() const;
  uint64_t reportsSent() const { return m_reportsSent.load(); }

 private:
  void Run(std::stop_token stop, ITabletDataHander& handler);
  void Send(ITabletDataHander& handler, const uint8_t* bytes, int length);
  // Sleeps until the given time; false when asked to stop meanwhile.
  bool SleepUntil(std::stop_token& stop, std::chrono::steady_clock::time_point until);

  Scenario m_scenario;
  KeySink m_keySink;
  bool m_connected = false;  // tablet thread only
  std::atomic<uint64_t> m_reportsSent{0};
  std::atomic<bool> m_finished{false};
  std::mutex m_sleepMutex;
  std::condition_variable_any m_sleep;
  std::jthread m_thread;
};
