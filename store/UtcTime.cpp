/*
 * Converts between millisecond counts since 1970 and UTC texts, using gmtime_r and timegm, so the
 * machine's time zone plays no part. ParseUtc reads fields at fixed positions, checks their
 * ranges, then turns the date into a count and back to catch impossible days. What FormatUtc
 * writes for a four-digit year, ParseUtc reads back to the same count.
 */
#include "store/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) {
    return false;
  }
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatUtc(int64_t utcMs) {
  int64_t seconds = utcMs / 1000;
  int64_t ms = utcMs % 1000;
  // The remainder takes the dividend's sign: -1 gives second 0 and ms -1, made second -1 and ms
  // 999 here, so the text ends in 23:59:59.999Z.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

std::optional<int64_t> ParseUtc(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  // The length test must stay ahead of text[4] and text[7], which it keeps in range.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) || text[7] != '-' ||
      !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  int ms = 0;
  std::size_t at = 10;
  if (at < text.size()) {
    if ((text[at] != 'T' && text[at] != ' ') || !Digits(text, 11, 2, hour) || text.size() < 19 || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
      return std::nullopt;
    }
    at = 19;
    if (at < text.size() && text[at] == '.') {
      std::size_t digits = 0;
      ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Digits past the third are counted but not added, so a long fraction cannot overflow ms
        // before it is refused.
        if (digits < 3) {
          ms = ms * 10 + (text[at] - '0');
        }
        ++digits;
        ++at;
      }
      if (digits == 0 || digits > 3) {
        return std::nullopt;
      }
      // Scales by the missing places: ".5" gives 5, then 50, then 500.
      for (; digits < 3; ++digits) ms *= 10;
    }
    if (at < text.size() && text[at] == 'Z') {
      ++at;
    }
    if (at != text.size()) {
      return std::nullopt;
    }
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t t = timegm(&tm);
  // timegm normalises 31 April into 1 May: such a date was not a date.
  std::tm back{};
  gmtime_r(&t, &back);
  if (back.tm_mday != day || back.tm_mon != month - 1) {
    return std::nullopt;
  }
  return static_cast<int64_t>(t) * 1000 + ms;
}
