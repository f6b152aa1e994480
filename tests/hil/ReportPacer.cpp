/*
 * Keeps one due time, m_next, which Start sets, Advance moves on and AddPause delays.
 */
#include "hil/ReportPacer.h"

#include <algorithm>

ReportPacer::ReportPacer(int rateHz, std::chrono::microseconds jitter, uint32_t seed)
    : m_period(1000000 / std::clamp(rateHz, 1, 1000000)), m_random(seed) {
  SetJitter(jitter);
}

void ReportPacer::Start(Clock::time_point now) {
  m_next = now + Interval();
}

void ReportPacer::Advance(Clock::time_point now) {
  // Counted from the old due time, not from now, so small delays do not add up.
  m_next += Interval();
  if (now > m_next + m_period * 10) m_next = now + Interval();
}

void ReportPacer::SetJitter(std::chrono::microseconds jitter) {
  // At 200/s the period is 5000 us, so jitter ends at 4999.
  m_jitter = std::clamp(jitter, std::chrono::microseconds(0), m_period - std::chrono::microseconds(1));
}

void ReportPacer::AddPause(std::chrono::microseconds pause) {
  m_next += std::max(pause, std::chrono::microseconds(0));
}

std::chrono::microseconds ReportPacer::Interval() {
  std::chrono::microseconds interval = m_period;
  if (m_jitter.count() > 0) {
    std::uniform_int_distribution<int64_t> shift(-m_jitter.count(), m_jitter.count());
    interval += std::chrono::microseconds(shift(m_random));
  }
  return interval;
}
