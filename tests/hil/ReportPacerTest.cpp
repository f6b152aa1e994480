#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hil/ReportPacer.h"

namespace {

using Clock = ReportPacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The intervals between n reports made on time, in microseconds; before
// report `pauseAt` (if any) a pause is asked for.
std::vector<int64_t> Intervals(ReportPacer& pacer, int n, int pauseAt = -1, microseconds pause = {}) {
  Clock::time_point now{};
  pacer.Start(now);
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) {
    if (i == pauseAt) pacer.AddPause(pause);
    const Clock::time_point due = pacer.next();
    out.push_back(std::chrono::duration_cast<microseconds>(due - now).count());
    now = due;
    pacer.Advance(now);
  }
  return out;
}

double Mean(const std::vector<int64_t>& v) {
  double sum = 0;
  for (const int64_t x : v) sum += static_cast<double>(x);
  return sum / static_cast<double>(v.size());
}

double StdDev(const std::vector<int64_t>& v) {
  const double mean = Mean(v);
  double squares = 0;
  for (const int64_t x : v) squares += (static_cast<double>(x) - mean) * (static_cast<double>(x) - mean);
  return std::sqrt(squares / static_cast<double>(v.size()));
}

TEST(ReportPacer, IntervalsAtTheRateWithJitterWithinItsBound) {
  struct Case {
    const char* name;
    int rateHz;
    microseconds jitter;
    int64_t periodUs;
    int64_t jitterUs;  // as kept
  };
  const Case cases[] = {
      {"steady 200/s", 200, microseconds(0), 5000, 0},
      {"steady 1000/s", 1000, microseconds(0), 1000, 0},
      {"jitter 2 ms at 200/s", 200, microseconds(2000), 5000, 2000},
      {"jitter of a whole period kept below it", 200, microseconds(9000), 5000, 4999},
      {"negative jitter is none", 200, microseconds(-5), 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportPacer pacer(c.rateHz, c.jitter);
    EXPECT_EQ(pacer.period().count(), c.periodUs);
    EXPECT_EQ(pacer.jitter().count(), c.jitterUs);
    const std::vector<int64_t> v = Intervals(pacer, 20000);
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    EXPECT_GE(*low, c.periodUs - c.jitterUs);
    EXPECT_LE(*high, c.periodUs + c.jitterUs);
    EXPECT_GT(*low, 0);
    // The rate stays the rate asked for; the spread is that of a uniform
    // distribution over +/- jitter (standard deviation jitter / sqrt 3).
    EXPECT_NEAR(Mean(v), static_cast<double>(c.periodUs), static_cast<double>(c.periodUs) * 0.005);
    EXPECT_NEAR(StdDev(v), static_cast<double>(c.jitterUs) / std::sqrt(3.0),
                static_cast<double>(c.jitterUs) * 0.02 + 1);
    if (c.jitterUs > 0) {
      // The same seed repeats the run; another seed does not.
      ReportPacer again(c.rateHz, c.jitter);
      EXPECT_EQ(Intervals(again, 20000), v);
      ReportPacer other(c.rateHz, c.jitter, 2);
      EXPECT_NE(Intervals(other, 20000), v);
    }
  }
}

TEST(ReportPacer, APauseDelaysTheReportDueAndNoneAfterIt) {
  ReportPacer pacer(200);
  const std::vector<int64_t> v = Intervals(pacer, 10, 4, milliseconds(100));
  EXPECT_EQ(v, (std::vector<int64_t>{5000, 5000, 5000, 5000, 105000, 5000, 5000, 5000, 5000, 5000}));

  // Two pauses asked for before one report add up; a negative one is none.
  ReportPacer twice(200);
  twice.Start(Clock::time_point{});
  twice.AddPause(milliseconds(30));
  twice.AddPause(milliseconds(20));
  twice.AddPause(milliseconds(-50));
  EXPECT_EQ(twice.next() - Clock::time_point{}, microseconds(55000));
  twice.Advance(twice.next());
  EXPECT_EQ(twice.next() - Clock::time_point{}, microseconds(60000));
}

TEST(ReportPacer, ALoopFarBehindStartsAgainFromNow) {
  ReportPacer pacer(200);
  const Clock::time_point start{};
  pacer.Start(start);
  // Behind by less than ten periods: the reports come at their times.
  pacer.Advance(start + milliseconds(40));
  EXPECT_EQ(pacer.next() - start, milliseconds(10));
  // Behind by a second: the next one interval from now, none made up.
  const Clock::time_point late = start + std::chrono::seconds(1);
  pacer.Advance(late);
  EXPECT_EQ(pacer.next() - late, milliseconds(5));
}

}  // namespace
