/*
 * Files the newest reply per key and lets a command wait for a fresh one. The caller takes Mark
 * before sending, then calls WaitForNewer with it and finally Fetch; a mark taken after sending
 * could already count the awaited reply.
 */
#include "device/ReplyTable.h"

#include <algorithm>

void ReplyTable::Store(int key, const uint8_t* bytes, int length) {
  if (bytes == nullptr || length < 1) {
    return;
  }
  {
    MutexLock lock(m_mutex);
    Reply& reply = m_replies[key];
    reply.bytes.assign(bytes, bytes + length);
    reply.number = ++m_stored;
  }
  m_arrived.notify_all();
}

bool ReplyTable::Fetch(int key, uint8_t* out, int* length) const {
  MutexLock lock(m_mutex);
  const auto it = m_replies.find(key);
  if (it == m_replies.end()) {
    return false;
  }
  // A 200-byte reply is stored whole, but only its first 128 bytes are copied out.
  const std::size_t n = std::min(it->second.bytes.size(), kFetchCapacity);
  std::copy_n(it->second.bytes.begin(), n, out);
  *length = static_cast<int>(n);
  return true;
}

void ReplyTable::Clear() {
  MutexLock lock(m_mutex);
  m_replies.clear();
}

uint64_t ReplyTable::Mark() const {
  MutexLock lock(m_mutex);
  return m_stored;
}

bool ReplyTable::WaitForNewer(int key, uint64_t mark, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  MutexLock lock(m_mutex);
  while (true) {
    const auto it = m_replies.find(key);
    // With mark 5, a reply numbered 5 is old and one numbered 6 is new.
    if (it != m_replies.end() && it->second.number > mark) {
      return true;
    }
    if (lock.WaitUntil(m_arrived, deadline) == std::cv_status::timeout) {
      // Looked up again because the wait released the lock, and Store or Clear may have run
      // meanwhile.
      const auto again = m_replies.find(key);
      return again != m_replies.end() && again->second.number > mark;
    }
  }
}
