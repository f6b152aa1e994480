#include "record/ReplaySpeed.h"

#include <charconv>
#include <cmath>

std::optional<double> ParseReplaySpeed(std::string_view text, std::string* error) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < kMinReplaySpeed ||
      value > kMaxReplaySpeed) {
    if (error != nullptr) {
      *error = "--replay-speed: a number from 0.01 to 100 (1 plays at the recorded pace, 2 twice as fast)";
    }
    return std::nullopt;
  }
  return value;
}
