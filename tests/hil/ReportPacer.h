#pragma once

#include <chrono>
#include <cstdint>
#include <random>

// When the served tablet makes its reports: one every 1 / rate seconds,
// each interval moved by up to +/- jitter (uniform, from a fixed seed, so a
// run repeats), and on request one longer interval, a pause in which the
// tablet sends nothing. Jitter is kept below the period, so every interval
// stays positive and the mean rate stays the rate asked for.
//
// Threads: not shared; the server's loop owns it.
class ReportPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReportPacer(int rateHz, std::chrono::microseconds jitter = {}, uint32_t seed = 1);

  std::chrono::microseconds period() const { return m_period; }
  std::chrono::microseconds jitter() const { return m_jitter; }

  // The first report is due one interval after now.
  void Start(Clock::time_point now);
  // When the next report is due.
  Clock::time_point next() const { return m_next; }
  // The report due at next() was made: the one after it is due one interval
  // later (with a pause asked for added). A loop that fell more than ten
  // periods behind starts again from now instead of making up for it.
  void Advance(Clock::time_point now);

  // From the next interval on.
  void SetJitter(std::chrono::microseconds jitter);
  // After Start: the report due at next() comes pause later, and the ones
  // after it keep their intervals from it.
  void AddPause(std::chrono::microseconds pause);

 private:
  std::chrono::microseconds Interval();

  std::chrono::microseconds m_period;
  std::chrono::microseconds m_jitter{0};
  Clock::time_point m_next{};
  std::mt19937 m_random;
};
