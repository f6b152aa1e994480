#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/virtual/Scenario.h"
#include "platform/virtual/VirtualDevice.h"

// Plays a scenario on a virtual tablet from a thread of its own: plugs it in
// and out, and sends its reports at their rate, as the tablet would.
//
// Threads: Start and Stop on the owner's thread; the steps on the player's
// thread. Key and menu steps go to their sinks, which hand them to the GUI thread
// itself. A plug-in or removal is also told to the device-change sink, once
// for each tablet that came or went, as the system's device notifications
// would.
class ScenarioPlayer {
 public:
  using KeySink = std::function<void(const std::string& key)>;
  using MenuSink = std::function<void(int command)>;
  using ChangeSink = std::function<void(const VirtualDevice& device, bool plugged)>;

  ScenarioPlayer(std::shared_ptr<VirtualDevice> device, std::vector<ScenarioStep> steps, bool repeat,
                 KeySink keySink = {}, ChangeSink changeSink = {}, MenuSink menuSink = {});
  ~ScenarioPlayer();
  ScenarioPlayer(const ScenarioPlayer&) = delete;
  ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

  // Tablets plugged in and pulled out together with the scenario's own, at
  // the same steps (before Start).
  void SetCompanions(std::vector<std::shared_ptr<VirtualDevice>> companions) { m_companions = std::move(companions); }

  void Start();
  void Stop();  // safe to call twice

  // Whether the steps have run to their end (never, with repeat).
  bool Finished() const { return m_finished.load(); }
  uint64_t reportsSent() const { return m_reportsSent.load(); }

 private:
  void Run(std::stop_token stop);
  // Plugs the tablet and its companions in or out, then tells the change sink.
  void SetPlugged(bool plugged);
  // Sends one report that is due at `due` (false when stopped first).
  bool SendAt(std::stop_token& stop, const std::vector<uint8_t>& report, std::chrono::steady_clock::time_point due);
  // How far ahead of their time reports go to a HID or USB tablet, which
  // holds them until they are due (VirtualDevice::ScheduleReport). A real
  // tablet keeps its pace whatever the station does; the virtual one keeps
  // it while this thread is put aside for up to this long (a loaded machine
  // or a sanitizer build has held it for 200 ms).
  static constexpr std::chrono::milliseconds kLookahead{500};
  bool SleepUntil(std::stop_token& stop, std::chrono::steady_clock::time_point until);

  std::shared_ptr<VirtualDevice> m_device;
  std::vector<std::shared_ptr<VirtualDevice>> m_companions;
  std::vector<ScenarioStep> m_steps;
  bool m_repeat;
  KeySink m_keySink;
  ChangeSink m_changeSink;
  MenuSink m_menuSink;
  std::atomic<uint64_t> m_reportsSent{0};
  std::atomic<bool> m_finished{false};
  std::mutex m_sleepMutex;  // guards no state: the stoppable sleep between steps waits with it
  std::condition_variable_any m_sleep;
  std::jthread m_thread;
};
