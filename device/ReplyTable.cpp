#include "device/ReplyTable.h"

#include <algorithm>

void ReplyTable::Store(int key, const uint8_t* bytes, int length) {
  if (bytes == nullptr || length < 1) {
    return;
  }
  MutexLock lock(m_mutex);
  m_replies[key].assign(bytes, bytes + length);
}

bool ReplyTable::Fetch(int key, uint8_t* out, int* length) const {
  MutexLock lock(m_mutex);
  const auto it = m_replies.find(key);
  if (it == m_replies.end()) {
    return false;
  }
  const std::size_t n = std::min(it->second.size(), kFetchCapacity);
  std::copy_n(it->second.begin(), n, out);
  *length = static_cast<int>(n);
  return true;
}

void ReplyTable::Clear() {
  MutexLock lock(m_mutex);
  m_replies.clear();
}
