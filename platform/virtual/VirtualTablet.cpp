/*
 * Plays the steps of a scenario in order on a thread of its own and calls the handler straight
 * from that thread. Start ends an earlier run before it launches Run; Stop asks the thread to end,
 * wakes it from its sleep and waits for it. Timed steps share one running deadline, and reports go
 * through Send, which passes them on only between a Connect and a Disconnect step.
 */
#include "platform/virtual/VirtualTablet.h"

#include <algorithm>

#include "device/ITabletDataHander.h"

VirtualTablet::VirtualTablet(Scenario scenario, KeySink keySink)
    : m_scenario(std::move(scenario)), m_keySink(std::move(keySink)) {}

VirtualTablet::~VirtualTablet() {
  Stop();
}

// The thread keeps a reference to the handler, so the handler must live until the run has ended or
// Stop has returned.
void VirtualTablet::Start(ITabletDataHander& handler) {
  // The old run sets m_finished as it ends, so it has to be joined before the flag is cleared.
  Stop();
  m_finished = false;
  m_thread = std::jthread([this, &handler](std::stop_token stop) { Run(stop, handler); });
}

void VirtualTablet::Stop() {
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_sleep.notify_all();
    m_thread.join();
  }
}

bool VirtualTablet::Finished() const {
  return m_finished.load();
}

bool VirtualTablet::SleepUntil(std::stop_token& stop, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(m_sleepMutex);
  // The condition is never true, so a stray wake-up does not cut the sleep short; only the
  // deadline or a stop request ends it. A deadline already past returns at once.
  m_sleep.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}

void VirtualTablet::Send(ITabletDataHander& handler, const uint8_t* bytes, int length) {
  if (m_connected) {
    handler.OnTabletData(bytes, length, m_scenario.identity.reportKind);
    m_reportsSent.fetch_add(1);
  }
}

void VirtualTablet::Run(std::stop_token stop, ITabletDataHander& handler) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  auto next = Clock::now();
  // Repeating a scenario that never waits would spin the thread.
  const bool takesTime = std::any_of(m_scenario.steps.begin(), m_scenario.steps.end(), [](const ScenarioStep& s) {
    return (s.kind == ScenarioStep::Kind::Wait && s.waitMs > 0) || s.kind == ScenarioStep::Kind::Stroke ||
           s.kind == ScenarioStep::Kind::Press;
  });
  // A repeating scenario of only connects, reports and keys is therefore played once.
  do {
    for (const ScenarioStep& step : m_scenario.steps) {
      if (stop.stop_requested()) {
        break;
      }
      switch (step.kind) {
        case ScenarioStep::Kind::Connect:
          // A second Connect in a row is ignored, as is a second Disconnect, so the handler sees
          // them alternate.
          if (!m_connected) {
            m_connected = true;
            handler.OnDeviceConnected(m_scenario.identity);
          }
          break;
        case ScenarioStep::Kind::Disconnect:
          if (m_connected) {
            m_connected = false;
            handler.OnDeviceDisconnected(m_scenario.identity);
          }
          break;
        case ScenarioStep::Kind::Wait:
          // Counts from now if the deadline has already passed, so a slow handler does not shorten
          // the wait.
          next = std::max(next, Clock::now()) + milliseconds(step.waitMs);
          SleepUntil(stop, next);
          break;
        case ScenarioStep::Kind::Report:
          Send(handler, step.bytes.data(), static_cast<int>(step.bytes.size()));
          break;
        case ScenarioStep::Kind::Stroke: {
          const StrokePath path(step, m_scenario.identity);
          // 200 reports a second give 5000 microseconds. The rate must not be 0.
          const auto period = microseconds(1'000'000 / step.rateHz);
          next = std::max(next, Clock::now());
          for (int64_t k = 0; k < path.count() && SleepUntil(stop, next); ++k) {
            const std::vector<uint8_t> report = path.ReportAt(k);
            Send(handler, report.data(), static_cast<int>(report.size()));
            // Advances the deadline, not the current time, so delays do not add up: late reports
            // follow at once until the stroke has caught up.
            next += period;
          }
          break;
        }
        case ScenarioStep::Kind::Press: {
          // Each press: button down, then up half an interval later, with the
          // pen hovering in the middle of the tablet.
          const int x = static_cast<int>(m_scenario.identity.maxX / 2);
          const int y = static_cast<int>(m_scenario.identity.maxY / 2);
          // Whole milliseconds: an interval of 25 gives halves of 12, so presses come 24 apart.
          const auto half = milliseconds(step.intervalMs / 2);
          next = std::max(next, Clock::now());
          for (int i = 0; i < step.times && SleepUntil(stop, next); ++i) {
            const auto down = PenReportBytes(step.reportId, step.buttonBits, x, y, 0);
            Send(handler, down.data(), static_cast<int>(down.size()));
            next += half;
            if (!SleepUntil(stop, next)) {
              break;
            }
            const auto up = PenReportBytes(step.reportId, 0, x, y, 0);
            Send(handler, up.data(), static_cast<int>(up.size()));
            next += half;
          }
          break;
        }
        case ScenarioStep::Kind::Key:
          if (m_keySink) {
            m_keySink(step.key);
          }
          break;
      }
    }
  } while (m_scenario.repeat && takesTime && !stop.stop_requested());
  // Reached after an early stop as well.
  m_finished = true;
}
