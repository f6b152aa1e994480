#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls the condition until it holds or the time is up: for waiting on other
// threads from a test thread without an event loop (PumpUntil in
// EventLoop.h runs the GUI thread's loop instead). The condition must read
// only thread-safe state. `every`: the pause between two looks; longer where
// a look is costly (a query to a server).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5),
                      std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}
