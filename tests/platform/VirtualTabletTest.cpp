/*
 * Plays scenarios through a VirtualTablet and checks what its handler is told, in which order and
 * how soon. Each test parses JSON, starts the tablet with a RecordingHandler and then either waits
 * for the playback to finish or stops it midway. The handler keeps one list of events in order and
 * a second with the bytes of the reports; a mutex guards both, so a test can read them while the
 * tablet may still be calling in.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "device/ITabletDataHander.h"
#include "platform/virtual/VirtualTablet.h"

namespace {

class RecordingHandler final : public ITabletDataHander {
 public:
  void OnDeviceConnected(const DeviceInfo& info) override { add("connected " + std::to_string(info.maxX)); }
  void OnDeviceDisconnected(const DeviceInfo&) override { add("disconnected"); }
  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t kind) override {
    std::lock_guard lock(m_mutex);
    // Copies the bytes, so the record does not depend on the caller's buffer after the call.
    reports.emplace_back(bytes, bytes + length);
    // Written directly rather than through add(), which would lock m_mutex a second time on the
    // same thread; std::mutex does not allow that.
    events.push_back("report kind " + std::to_string(kind));
  }
  // Returns a copy made under the lock, so the caller can go through it without holding the mutex.
  std::vector<std::string> Events() {
    std::lock_guard lock(m_mutex);
    return events;
  }
  std::vector<std::vector<uint8_t>> Reports() {
    std::lock_guard lock(m_mutex);
    return reports;
  }

 private:
  // Takes the lock itself, so callers must not hold it already.
  void add(std::string e) {
    std::lock_guard lock(m_mutex);
    events.push_back(std::move(e));
  }
  std::mutex m_mutex;
  std::vector<std::string> events;
  std::vector<std::vector<uint8_t>> reports;
};

Scenario Parse(const std::string& json) {
  std::string error;
  auto s = Scenario::Parse(json, &error);
  // A parse error fails the test but does not end it; an empty Scenario is returned in its place.
  EXPECT_TRUE(s.has_value()) << error;
  return s.value_or(Scenario{});
}

bool WaitFinished(VirtualTablet& tablet) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!tablet.Finished() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Asks once more, so a playback that ends during the last sleep still counts as finished.
  return tablet.Finished();
}

TEST(VirtualTablet, PlaysStepsInOrderAtTheirRate) {
  VirtualTablet tablet(Parse(R"({
    "identity": {"maxX": 1000, "maxY": 500, "maxPressure": 1023},
    "steps": [
      {"do": "report", "hex": "07 80 00 00"},
      {"do": "connect"},
      {"do": "stroke", "points": [[0, 0], [1000, 500]], "durationMs": 50, "rateHz": 1000, "reportId": 7},
      {"do": "press", "button": "upper", "times": 2, "intervalMs": 10},
      {"do": "report", "hex": "08c1"},
      {"do": "disconnect"},
      {"do": "report", "hex": "08c1"}
    ]})"));
  RecordingHandler handler;
  const auto start = std::chrono::steady_clock::now();
  tablet.Start(handler);
  ASSERT_TRUE(WaitFinished(tablet));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  tablet.Stop();

  const auto events = handler.Events();
  // The connect, 50 stroke reports (50 ms at 1000 Hz), a down and an up for each of 2 presses, the
  // raw report and the disconnect: 57 events.
  ASSERT_EQ(events.size(), 1u + 50 + 4 + 1 + 1);  // reports before connect and after disconnect are not sent
  EXPECT_EQ(events.front(), "connected 1000");
  EXPECT_EQ(events.back(), "disconnected");

  const auto reports = handler.Reports();
  // The stroke runs from corner to corner, hovering at both ends, pressing in the middle.
  EXPECT_EQ(reports.front(), (std::vector<uint8_t>{7, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reports[49][2] | (reports[49][3] << 8), 1000);
  EXPECT_EQ(reports[49][4] | (reports[49][5] << 8), 500);
  EXPECT_EQ(reports[49][6] | (reports[49][7] << 8), 0);
  EXPECT_EQ(reports[25][1], 0x81);  // nib down mid-stroke
  // Report 25 of 0 to 49 is just past the middle, so its pressure must be close to the maximum of
  // 1023.
  EXPECT_GT(reports[25][6] | (reports[25][7] << 8), 1000);
  // Presses: upper button down, then up.
  EXPECT_EQ(reports[50][1], 0x84);
  EXPECT_EQ(reports[51][1], 0x80);
  // A raw report arrives as its two bytes, not padded to the 12 of a stroke report.
  EXPECT_EQ(reports.back(), (std::vector<uint8_t>{8, 0xC1}));
}

TEST(VirtualTablet, StopsAtOnceInTheMiddleOfAWait) {
  VirtualTablet tablet(Parse(R"({"identity": {}, "repeat": true,
      "steps": [{"do": "connect"}, {"do": "wait", "ms": 3600000}]})"));
  RecordingHandler handler;
  tablet.Start(handler);
  // Time for the connect to be delivered and the hour-long wait to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  tablet.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // The empty identity gives maxX 0. Stopping adds no "disconnected" event.
  EXPECT_EQ(handler.Events(), (std::vector<std::string>{"connected 0"}));
}

TEST(VirtualTablet, RepeatWithoutTimedStepsRunsOnce) {
  VirtualTablet tablet(Parse(R"({"identity": {}, "repeat": true, "steps": [{"do": "connect"}]})"));
  RecordingHandler handler;
  tablet.Start(handler);
  // Turns false after ten seconds if the repeat flag keeps a scenario going that has no step that
  // takes time.
  EXPECT_TRUE(WaitFinished(tablet));
}

}  // namespace
