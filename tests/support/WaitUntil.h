#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls the condition until it holds or the time is up (for threads other
// than the GUI thread's event loop; see EventLoop.h for that).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
