/*
 * Hands buffers from producers to a consumer through a bounded list. Push and Interrupt change the
 * state under the lock and notify after releasing it, so the woken consumer does not run straight
 * into a held lock.
 */
#include "device/NotificationQueue.h"

bool NotificationQueue::Push(std::unique_ptr<NotificationBuffer> buffer) {
  if (buffer == nullptr) {
    return false;
  }
  {
    MutexLock lock(m_mutex);
    if (m_list.size() >= kCapacity) {
      m_list.pop_front();
      ++m_dropped;
    }
    m_list.push_back(std::move(buffer));
  }
  m_ready.notify_one();
  return true;
}

NotificationQueue::PopResult NotificationQueue::Pop(std::unique_ptr<NotificationBuffer>* out,
                                                    std::chrono::milliseconds wait) {
  MutexLock lock(m_mutex);
  // One fixed deadline: a wake-up that finds nothing does not restart the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool woken = true;
  while (m_list.empty() && !m_interrupt) {
    if (lock.WaitUntil(m_ready, deadline) == std::cv_status::timeout) {
      // A buffer or an interrupt may arrive just as the wait times out, so both are looked at
      // again.
      woken = !m_list.empty() || m_interrupt;
      break;
    }
  }
  // Used up even when a buffer is returned: that Pop reports Item, and the next one waits
  // normally.
  m_interrupt = false;
  if (!m_list.empty()) {
    *out = std::move(m_list.front());
    m_list.pop_front();
    return PopResult::Item;
  }
  return woken ? PopResult::Empty : PopResult::TimedOut;
}

void NotificationQueue::Interrupt() {
  {
    MutexLock lock(m_mutex);
    m_interrupt = true;
  }
  m_ready.notify_all();
}

std::size_t NotificationQueue::size() const {
  MutexLock lock(m_mutex);
  return m_list.size();
}

uint64_t NotificationQueue::dropped() const {
  MutexLock lock(m_mutex);
  return m_dropped;
}
