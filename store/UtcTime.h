#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times of stored results: milliseconds since 1970-01-01 UTC, written as
// ISO 8601 texts that sort as they read, "2026-03-01T08:15:30.250Z".

std::string FormatUtc(int64_t utcMs);

// "YYYY-MM-DD" (midnight UTC), "YYYY-MM-DDTHH:MM:SS" with an optional
// fraction of up to three digits and an optional "Z"; nothing for anything
// else, an impossible date included.
std::optional<int64_t> ParseUtc(std::string_view text);
