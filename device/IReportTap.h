#pragma once

#include <cstdint>

#include "device/ConnectionFacts.h"

// Sees every connection and every report where the device worker reads it,
// before the hand-off to the window (a report the window skips is seen
// too), with the read's time on the steady clock in nanoseconds. For
// recordings and report timing.
//
// Threads: called on the device worker (OnConnectionClosed also by
// DeviceManager::Stop once the worker is joined), one call at a time. An
// implementation must return quickly and never wait for another thread: the
// next read waits for it. The three calls come in the order
// opened, read..., closed.
class IReportTap {
 public:
  virtual void OnConnectionOpened(const ConnectionFacts& facts, int64_t nowNs) = 0;
  virtual void OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) = 0;
  // reason: "disconnected" (the tablet went) or "closed" (the program
  // stopped reading).
  virtual void OnConnectionClosed(int64_t nowNs, const char* reason) = 0;

 protected:
  ~IReportTap() = default;
};
