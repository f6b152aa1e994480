#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "device/DeviceInfo.h"
#include "device/ITabletDataHander.h"

// Stands in for the window behind the device manager: records connection
// events in order and counts reports. Thread-safe: the worker calls it, the
// test reads it. A report is counted as odd when it is empty or, with an
// expected shape set, has another length, id or kind.
class TabletDataRecorder final : public ITabletDataHander {
 public:
  enum class Event { Connected, Disconnected };
  struct Shape {
    int32_t length = 0;
    uint8_t id = 0;
    uint32_t kind = 0;
  };

  TabletDataRecorder() = default;
  explicit TabletDataRecorder(Shape expected) : m_expected(expected) {}

  void OnDeviceConnected(const DeviceInfo& info) override {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(Event::Connected);
      m_lastConnected = info;
    }
    m_changed.notify_all();
  }
  void OnDeviceDisconnected(const DeviceInfo&) override {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(Event::Disconnected);
    }
    m_changed.notify_all();
  }
  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t kind) override {
    const bool odd =
        bytes == nullptr || length <= 0 ||
        (m_expected && (length != m_expected->length || bytes[0] != m_expected->id || kind != m_expected->kind));
    (odd ? m_odd : m_reports).fetch_add(1, std::memory_order_relaxed);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  int count(Event kind) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const Event e : m_events) n += e == kind ? 1 : 0;
    return n;
  }
  DeviceInfo lastConnected() const {
    std::lock_guard lock(m_mutex);
    return m_lastConnected;
  }
  // Waits until `n` connection events of that kind were recorded. Wakes the
  // moment the event comes rather than polling as WaitUntil does: the
  // benchmarks time a connection with it.
  bool WaitFor(Event kind, int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
      int seen = 0;
      for (const Event e : m_events) seen += e == kind ? 1 : 0;
      return seen >= n;
    });
  }
  uint64_t reports() const { return m_reports.load(); }
  uint64_t oddReports() const { return m_odd.load(); }

 private:
  const std::optional<Shape> m_expected;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;  // under m_mutex
  DeviceInfo m_lastConnected;   // under m_mutex
  std::atomic<uint64_t> m_reports{0};
  std::atomic<uint64_t> m_odd{0};
};
