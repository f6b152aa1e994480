#pragma once

#include <chrono>
#include <cstdint>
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

// When a recorded time goes out at a replay speed: timeUs / speed, in
// nanoseconds from the replay's start, computed in floating point and bounded
// (a time below 0 counts as 0, one beyond kMaxRecordingSeconds as that, the
// speed is kept within 0.01..100), so that it never overflows: at most
// 10^18 ns, about 31.7 years, well within the steady clock.
std::chrono::nanoseconds ReplayOffset(int64_t timeUs, double speed);
