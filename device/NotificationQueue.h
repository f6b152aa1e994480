#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "system/ThreadSafety.h"

// One GATT notification value, copied whole.
struct NotificationBuffer {
  std::vector<uint8_t> bytes;
  int32_t length() const { return static_cast<int32_t>(bytes.size()); }
};

// Pen-data notifications on their way from the Bluetooth callback threads
// (Push) to the device worker (Pop), oldest first.
//
// Threads: Push on any thread, Pop on one consumer thread, Interrupt on any
// thread. m_mutex guards everything below it; Pop waits on m_ready without
// holding it, so a waiting consumer never blocks a producer. Nothing is
// called out while the lock is held.
//
// Unlike a counting semaphore with a ceiling, the wait is on the list
// itself: whenever a buffer is listed, Pop hands it over. Memory stays
// bounded: beyond kCapacity buffers the oldest is dropped (pen data go
// stale anyway) and counted.
class NotificationQueue {
 public:
  enum class PopResult { Item, TimedOut, Empty };

  static constexpr std::size_t kCapacity = 10000;
  static constexpr std::chrono::milliseconds kWait{1000};

  // False for a null buffer (nothing queued); never waits except for the lock.
  bool Push(std::unique_ptr<NotificationBuffer> buffer);
  // Item: the oldest buffer is handed over. TimedOut: nothing within the
  // wait. Empty: woken by Interrupt with nothing listed.
  PopResult Pop(std::unique_ptr<NotificationBuffer>* out, std::chrono::milliseconds wait = kWait);
  // Wakes a consumer waiting in Pop at once (or makes the next Pop return at
  // once when none waits): for a stop request.
  void Interrupt();

  std::size_t size() const;
  uint64_t dropped() const;  // buffers dropped beyond kCapacity, for life

 private:
  mutable Mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::unique_ptr<NotificationBuffer>> m_list GUARDED_BY(m_mutex);  // head = oldest
  bool m_interrupt GUARDED_BY(m_mutex) = false;
  uint64_t m_dropped GUARDED_BY(m_mutex) = 0;
};
