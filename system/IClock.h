#pragma once

#include <chrono>
#include <cstdint>

// Milliseconds from a steady clock; tests use a clock they set by hand.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint64_t NowMs() = 0;
};

class SteadyClock final : public IClock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
};
