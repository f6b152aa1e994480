#include "platform/virtual/ScenarioPlayer.h"

#include <algorithm>
#include <utility>

#include "record/ReplaySpeed.h"

ScenarioPlayer::ScenarioPlayer(std::shared_ptr<VirtualDevice> device, std::vector<ScenarioStep> steps, bool repeat,
                               KeySink keySink, ChangeSink changeSink, MenuSink menuSink)
    : m_device(std::move(device)),
      m_steps(std::move(steps)),
      m_repeat(repeat),
      m_keySink(std::move(keySink)),
      m_changeSink(std::move(changeSink)),
      m_menuSink(std::move(menuSink)) {}

ScenarioPlayer::~ScenarioPlayer() {
  Stop();
}

void ScenarioPlayer::Start() {
  Stop();
  m_finished = false;
  m_thread = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

void ScenarioPlayer::Stop() {
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_sleep.notify_all();
    m_thread.join();
  }
}

bool ScenarioPlayer::SleepUntil(std::stop_token& stop, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(m_sleepMutex);
  m_sleep.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}

void ScenarioPlayer::Send(const std::vector<uint8_t>& report) {
  if (m_device->plugged()) {
    m_device->PushReport(report);
    m_reportsSent.fetch_add(1);
  }
}

void ScenarioPlayer::SetPlugged(bool plugged) {
  for (const auto& device : m_companions) {
    if (plugged) {
      device->Plug();
    } else {
      device->Unplug();
    }
  }
  if (plugged) {
    m_device->Plug();
  } else {
    m_device->Unplug();
  }
  if (m_changeSink) {
    for (const auto& companion : m_companions) m_changeSink(*companion, plugged);
    m_changeSink(*m_device, plugged);
  }
}

void ScenarioPlayer::Run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const VirtualModel& model = m_device->model();
  auto next = Clock::now();
  auto origin = next;  // where a replay's times count from
  // Repeating steps that never wait would spin the thread.
  const bool takesTime = std::any_of(m_steps.begin(), m_steps.end(), [](const ScenarioStep& s) {
    return (s.kind == ScenarioStep::Kind::Wait && s.waitMs > 0) || s.kind == ScenarioStep::Kind::Stroke ||
           s.kind == ScenarioStep::Kind::Press || s.kind == ScenarioStep::Kind::Replay;
  });
  do {
    for (const ScenarioStep& step : m_steps) {
      if (stop.stop_requested()) {
        break;
      }
      switch (step.kind) {
        case ScenarioStep::Kind::Connect:
          if (!m_device->plugged()) {
            SetPlugged(true);
          }
          origin = Clock::now();
          break;
        case ScenarioStep::Kind::Disconnect:
          if (m_device->plugged()) {
            SetPlugged(false);
          }
          break;
        case ScenarioStep::Kind::Wait:
          next = std::max(next, Clock::now()) + milliseconds(step.waitMs);
          SleepUntil(stop, next);
          break;
        case ScenarioStep::Kind::Report:
          Send(step.bytes);
          break;
        case ScenarioStep::Kind::Stroke: {
          const StrokePath path(step, model.identity);
          const auto period = microseconds(1'000'000 / step.rateHz);
          next = std::max(next, Clock::now());
          for (int64_t k = 0; k < path.count() && SleepUntil(stop, next); ++k) {
            Send(path.ReportAt(k));
            // A tablet sends at a steady pace: when this thread woke late it
            // does not make up for it with a burst, it keeps at least half a
            // period between reports.
            next = std::max(next + period, Clock::now() + period / 2);
          }
          break;
        }
        case ScenarioStep::Kind::Press: {
          // Each press: button down, then up half an interval later, with the
          // pen hovering in the middle of the tablet.
          const int x = static_cast<int>(model.identity.maxX / 2);
          const int y = static_cast<int>(model.identity.maxY / 2);
          const auto half = milliseconds(step.intervalMs / 2);
          next = std::max(next, Clock::now());
          for (int i = 0; i < step.times && SleepUntil(stop, next); ++i) {
            Send(PenReportBytes(step.reportId, step.buttonBits, x, y, 0));
            next += half;
            if (!SleepUntil(stop, next)) {
              break;
            }
            Send(PenReportBytes(step.reportId, 0, x, y, 0));
            next += half;
          }
          break;
        }
        case ScenarioStep::Kind::WaitForHost: {
          // Polled: it happens once per connection, and a millisecond is
          // well within what a host takes to start reading.
          const auto limit = Clock::now() + milliseconds(step.waitMs);
          while (m_device->plugged() && !(m_device->hostListening() && m_device->hostAsked(step.asked)) &&
                 Clock::now() < limit && SleepUntil(stop, Clock::now() + milliseconds(1))) {
          }
          origin = Clock::now();
          next = std::max(next, origin);
          break;
        }
        case ScenarioStep::Kind::Replay: {
          // Every report at its own time from the origin, so the pace never
          // drifts: a late wake-up sends the reports that are due at once.
          const auto at = [&](int64_t us) {
            return origin + std::chrono::duration_cast<Clock::duration>(ReplayOffset(us, step.speed));
          };
          if (!step.replay) break;
          const RecordedReports& reports = *step.replay;
          for (std::size_t i = 0; i < reports.size() && SleepUntil(stop, at(reports.timeUs(i))); ++i) {
            const auto bytes = reports.bytes(i);
            Send(std::vector<uint8_t>(bytes.begin(), bytes.end()));
          }
          if (step.endUs >= 0) SleepUntil(stop, at(step.endUs));
          next = std::max(next, Clock::now());
          break;
        }
        case ScenarioStep::Kind::Menu:
          if (m_menuSink) {
            m_menuSink(step.command);
          }
          break;
        case ScenarioStep::Kind::Key:
          if (m_keySink) {
            m_keySink(step.key);
          }
          break;
      }
    }
  } while (m_repeat && takesTime && !stop.stop_requested());
  m_finished = true;
}
