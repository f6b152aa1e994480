#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "system/ThreadSafety.h"

// The latest reply the tablet sent on its command characteristic, per
// command code (the reply's byte 1). Replies are kept across commands and
// connections until a newer one with the same code replaces them.
//
// Threads: Store on the Bluetooth callback threads, Fetch on the device
// worker, Clear on the owner. m_mutex guards m_replies; nothing is called
// out while it is held.
class ReplyTable {
 public:
  static constexpr std::size_t kFetchCapacity = 128;

  // Files a copy of bytes[0, length) under key, replacing an older reply.
  // A length below 1 stores nothing.
  void Store(int key, const uint8_t* bytes, int length);
  // Copies the first min(length, 128) bytes of the reply into out (room for
  // 128 bytes) and sets *length. False, with out and *length untouched, when
  // the key has no reply. The reply stays in the table.
  bool Fetch(int key, uint8_t* out, int* length) const;
  void Clear();

 private:
  mutable Mutex m_mutex;
  std::map<int, std::vector<uint8_t>> m_replies GUARDED_BY(m_mutex);
};
