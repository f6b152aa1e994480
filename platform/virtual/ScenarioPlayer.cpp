#include "platform/virtual/ScenarioPlayer.h"

#include <algorithm>
#include <optional>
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

bool ScenarioPlayer::SendAt(std::stop_token& stop, const std::vector<uint8_t>& report,
                            std::chrono::steady_clock::time_point due) {
  // HID and USB tablets: handed over ahead of time, to arrive at `due` on
  // the device's own clock; Bluetooth LE notifications go when they are due.
  const bool ahead = !m_device->model().bluetooth;
  if (!SleepUntil(stop, ahead ? due - kLookahead : due)) {
    return false;
  }
  if (m_device->plugged()) {
    if (ahead) {
      m_device->ScheduleReport(report, due);
    } else {
      m_device->PushReport(report);
    }
    m_reportsSent.fetch_add(1);
  }
  return true;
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

namespace {

// The pen's status nibble in byte 1 of a pen report (ids 7 and 8).
bool IsPenReport(const std::vector<uint8_t>& report) {
  return report.size() >= 2 && (report[0] == 7 || report[0] == 8) &&
         ((report[1] & 0xF0) == 0x80 || (report[1] & 0xF0) == 0xC0);
}

}  // namespace

void ScenarioPlayer::Run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const VirtualModel& model = m_device->model();
  // Every step is timed from the one schedule: a thread that wakes late
  // sends what is due at once and catches up, as a tablet's reports queued
  // in the kernel would arrive, instead of stretching the scenario.
  auto next = Clock::now();
  auto origin = next;  // where a replay's times count from
  // While the pen is in proximity a tablet keeps sending at its pace, also
  // when the scenario pauses: the last pen report is sent again until the
  // pen leaves (a report with status 12) or the tablet is pulled out.
  std::optional<std::vector<uint8_t>> hover;
  microseconds pace(1'000'000 / 200);
  const auto sendPen = [&](std::vector<uint8_t> report) {
    const bool sent = SendAt(stop, report, next);
    if (IsPenReport(report)) {
      if ((report[1] & 0xF0) == 0x80) {
        hover = std::move(report);
      } else {
        hover.reset();
      }
    }
    return sent;
  };
  // Until `until`: the hovering pen's report at the pace, or nothing.
  const auto pause = [&](Clock::time_point until) {
    while (hover && m_device->plugged() && next + pace < until) {
      next += pace;
      if (!SendAt(stop, *hover, next)) return false;
    }
    next = std::max(next, until);
    // Reports of the next step go ahead of their time as always.
    return SleepUntil(stop, m_device->model().bluetooth ? until : until - kLookahead);
  };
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
          SleepUntil(stop, next);
          if (!m_device->plugged()) {
            SetPlugged(true);
          }
          origin = Clock::now();
          break;
        case ScenarioStep::Kind::Disconnect:
          SleepUntil(stop, next);
          if (m_device->plugged()) {
            SetPlugged(false);
          }
          hover.reset();
          break;
        case ScenarioStep::Kind::Wait:
          pause(next + milliseconds(step.waitMs));
          break;
        case ScenarioStep::Kind::Report:
          sendPen(step.bytes);
          break;
        case ScenarioStep::Kind::Stroke: {
          const StrokePath path(step, model.identity);
          pace = microseconds(1'000'000 / step.rateHz);
          for (int64_t k = 0; k < path.count() && sendPen(path.ReportAt(k)); ++k) {
            next += pace;
          }
          break;
        }
        case ScenarioStep::Kind::Press: {
          // Each press: the button down for half the interval, then up for
          // the other half, the pen hovering at the centre of the tablet and
          // reporting at its pace all along; then the pen leaves.
          const int x = static_cast<int>(model.identity.maxX / 2);
          const int y = static_cast<int>(model.identity.maxY / 2);
          if (step.rateHz > 0) pace = microseconds(1'000'000 / step.rateHz);
          const auto half = microseconds(int64_t{step.intervalMs} * 500);
          bool going = true;
          for (int i = 0; i < step.times && going; ++i) {
            const auto pressEnd = next + half;
            going = sendPen(PenReportBytes(step.reportId, step.buttonBits, x, y, 0)) && pause(pressEnd) &&
                    sendPen(PenReportBytes(step.reportId, 0, x, y, 0)) && pause(pressEnd + half);
          }
          if (going) {
            std::vector<uint8_t> leaving = PenReportBytes(step.reportId, 0, x, y, 0);
            leaving[1] = static_cast<uint8_t>((leaving[1] & 0x0F) | 0xC0);
            sendPen(std::move(leaving));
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
          for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto bytes = reports.bytes(i);
            if (!SendAt(stop, std::vector<uint8_t>(bytes.begin(), bytes.end()), at(reports.timeUs(i)))) break;
          }
          if (step.endUs >= 0) SleepUntil(stop, at(step.endUs));
          next = std::max(next, Clock::now());
          hover.reset();  // a recording's pen is its own
          break;
        }
        case ScenarioStep::Kind::Menu:
          SleepUntil(stop, next);
          if (m_menuSink) {
            m_menuSink(step.command);
          }
          break;
        case ScenarioStep::Kind::Key:
          SleepUntil(stop, next);
          if (m_keySink) {
            m_keySink(step.key);
          }
          break;
      }
    }
  } while (m_repeat && takesTime && !stop.stop_requested());
  SleepUntil(stop, next);  // finished once the last step's time has come
  m_finished = true;
}
