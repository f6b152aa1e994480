#pragma once

#include <chrono>
#include <condition_variable>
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
// Every stored reply gets the next number of a count that never goes back
// (not even on Clear), so a command can wait for the reply that comes after
// it and tell it from an older one with the same code.
//
// Threads: Store on the Bluetooth callback threads, Fetch, Mark and
// WaitForNewer on the device worker, Clear on the owner. m_mutex guards
// m_replies and m_stored; nothing is called out while it is held.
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

  // How many replies were stored so far: the mark to wait from.
  uint64_t Mark() const;
  // Whether a reply under key was stored after mark; waits for one at most
  // bound (returns as soon as it is there).
  bool WaitForNewer(int key, uint64_t mark, std::chrono::milliseconds bound) const;

 private:
  struct Reply {
    std::vector<uint8_t> bytes;
    uint64_t number = 0;  // m_stored when it was stored
  };
  mutable Mutex m_mutex;
  mutable std::condition_variable m_arrived;
  std::map<int, Reply> m_replies GUARDED_BY(m_mutex);
  uint64_t m_stored GUARDED_BY(m_mutex) = 0;
};
