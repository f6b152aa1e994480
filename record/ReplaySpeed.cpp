/*
 * Reads a replay speed from text and scales recorded microseconds to nanoseconds of replay time,
 * both within the same range of speeds.
 */
#include "record/ReplaySpeed.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "record/HidRecording.h"

std::optional<double> ParseReplaySpeed(std::string_view text, std::string* error) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "2x" is refused by the check on end.
  // It also accepts "nan", which would pass both range comparisons.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < kMinReplaySpeed ||
      value > kMaxReplaySpeed) {
    if (error != nullptr) {
      *error = "--replay-speed: a number from 0.01 to 100 (1 plays at the recorded pace, 2 twice as fast)";
    }
    return std::nullopt;
  }
  return value;
}

std::chrono::nanoseconds ReplayOffset(int64_t timeUs, double speed) {
  const double us = static_cast<double>(std::clamp<int64_t>(timeUs, 0, kMaxRecordingUs));
  const double factor = std::isfinite(speed) ? std::clamp(speed, kMinReplaySpeed, kMaxReplaySpeed) : 1.0;
  // The longest recording at the slowest speed (0.01: times a hundred).
  static_assert(kMinReplaySpeed == 0.01);
  constexpr int64_t kLargestNs = kMaxRecordingUs * 1000 * 100;
  // 3,000,000 us at speed 2 gives 1,500,000,000 ns. The bound is applied before the cast, as
  // converting a double too large for int64_t is undefined.
  const double ns = us * 1000.0 / factor;
  return std::chrono::nanoseconds(ns >= static_cast<double>(kLargestNs) ? kLargestNs : static_cast<int64_t>(ns));
}
