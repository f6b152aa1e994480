#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/virtual/ScenarioPlayer.h"
#include "support/WaitUntil.h"

namespace {

Scenario Parse(const std::string& json) {
  std::string error;
  auto s = Scenario::Parse(json, &error);
  EXPECT_TRUE(s.has_value()) << error;
  return s.value_or(Scenario{});
}

bool WaitFinished(const ScenarioPlayer& player) {
  return WaitUntil([&] { return player.Finished(); }, std::chrono::seconds(10));
}

// Everything the device queued, read back as the host would.
std::vector<std::vector<uint8_t>> Drain(VirtualDevice& device) {
  std::vector<std::vector<uint8_t>> reports;
  uint8_t buffer[64];
  for (;;) {
    const ReadResult r = device.Read(device.generation(), buffer, sizeof buffer, 0);
    if (r.status != ReadResult::Status::Data) break;
    reports.emplace_back(buffer, buffer + r.length);
  }
  return reports;
}

TEST(ScenarioPlayer, PlaysStepsInOrderAtTheirRate) {
  const Scenario scenario = Parse(R"({
    "identity": {"maxX": 1000, "maxY": 500, "maxPressure": 1023},
    "steps": [
      {"do": "report", "hex": "07 80 00 00"},
      {"do": "plug"},
      {"do": "stroke", "points": [[0, 0], [1000, 500]], "durationMs": 50, "rateHz": 1000, "reportId": 7},
      {"do": "press", "button": "upper", "times": 2, "intervalMs": 10, "rateHz": 200},
      {"do": "report", "hex": "08c1"}
    ]})");
  auto device = std::make_shared<VirtualDevice>(scenario.model, "t1");
  std::atomic<int> changes{0};
  ScenarioPlayer player(device, scenario.steps, false, {},
                        [&changes, &device](const VirtualDevice& changed, bool plugged) {
                          EXPECT_EQ(&changed, device.get());
                          EXPECT_TRUE(plugged);
                          ++changes;
                        });
  const auto start = std::chrono::steady_clock::now();
  player.Start();
  ASSERT_TRUE(WaitFinished(player));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(49));
  EXPECT_EQ(changes.load(), 1);
  EXPECT_TRUE(device->plugged());

  const auto reports = Drain(*device);
  // Sent before the plug-in: lost. Then 50 stroke reports, 4 press reports
  // (at 200 Hz one each half interval) and the pen leaving, 1 raw.
  ASSERT_EQ(reports.size(), 56u);
  EXPECT_EQ(reports.front(), (std::vector<uint8_t>{7, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reports[49][2] | (reports[49][3] << 8), 1000);
  EXPECT_EQ(reports[49][4] | (reports[49][5] << 8), 500);
  EXPECT_EQ(reports[49][6] | (reports[49][7] << 8), 0);
  EXPECT_EQ(reports[25][1], 0x81);  // nib down mid-stroke
  EXPECT_GT(reports[25][6] | (reports[25][7] << 8), 1000);
  EXPECT_EQ(reports[50][1], 0x84);  // upper button down, then up
  EXPECT_EQ(reports[51][1], 0x80);
  EXPECT_EQ(reports[52][1], 0x84);
  EXPECT_EQ(reports[53][1], 0x80);
  EXPECT_EQ(reports[54][1], 0xC0);  // the pen leaves
  EXPECT_EQ(reports.back(), (std::vector<uint8_t>{8, 0xC1}));
}

// A pen in proximity keeps reporting where it is while the scenario waits,
// at the pace of the last stroke, until it leaves; and steps keep one
// schedule, so a wait after a late step is shorter, not the scenario longer.
TEST(ScenarioPlayer, APenInProximityReportsAtItsPaceUntilItLeaves) {
  const Scenario scenario = Parse(R"({
    "identity": {"maxX": 1000, "maxY": 500, "maxPressure": 1023},
    "steps": [
      {"do": "plug"},
      {"do": "stroke", "points": [[0, 0], [1000, 500]], "durationMs": 10, "rateHz": 500},
      {"do": "wait", "ms": 40},
      {"do": "report", "hex": "08 c0 00 00 00 00 00 00 00 00 00 00"},
      {"do": "wait", "ms": 40}
    ]})");
  auto device = std::make_shared<VirtualDevice>(scenario.model, "t5");
  ScenarioPlayer player(device, scenario.steps, false);
  const auto start = std::chrono::steady_clock::now();
  player.Start();
  ASSERT_TRUE(WaitFinished(player));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(89));
  const auto reports = Drain(*device);
  // 5 stroke reports, the last one again every 2 ms while waiting, then the
  // pen leaves and nothing more comes.
  ASSERT_EQ(reports.size(), 5u + 19u + 1u);
  for (std::size_t i = 5; i < 24; ++i) EXPECT_EQ(reports[i], reports[4]) << i;
  EXPECT_EQ(reports.back()[1], 0xC0);
}

TEST(ScenarioPlayer, StopsAtOnceInTheMiddleOfAWait) {
  const Scenario scenario = Parse(R"({"repeat": true, "steps": [{"do": "plug"}, {"do": "wait", "ms": 3600000}]})");
  auto device = std::make_shared<VirtualDevice>(scenario.model, "t2");
  ScenarioPlayer player(device, scenario.steps, scenario.repeat);
  player.Start();
  // Plugged in: the player has gone on to the hour-long wait.
  ASSERT_TRUE(WaitUntil([&] { return device->plugged(); }, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  player.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(device->plugged());
}

TEST(ScenarioPlayer, RepeatWithoutTimedStepsRunsOnce) {
  const Scenario scenario = Parse(R"({"repeat": true, "steps": [{"do": "plug"}, {"do": "unplug"}]})");
  auto device = std::make_shared<VirtualDevice>(scenario.model, "t3");
  ScenarioPlayer player(device, scenario.steps, scenario.repeat);
  player.Start();
  EXPECT_TRUE(WaitFinished(player));
  EXPECT_FALSE(device->plugged());
}

}  // namespace
