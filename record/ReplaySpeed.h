#pragma once

#include <optional>
#include <string>
#include <string_view>

// How fast a recording is replayed: its times are divided by the speed (1:
// the recorded pace, 2: twice as fast).
inline constexpr double kMinReplaySpeed = 0.01;
inline constexpr double kMaxReplaySpeed = 100;

// The value of --replay-speed: a number from 0.01 to 100, written whole (no
// spaces); nothing with the message in *error otherwise.
std::optional<double> ParseReplaySpeed(std::string_view text, std::string* error);
