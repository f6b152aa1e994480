#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceInfo.h"
#include "device/TabletProtocol.h"
#include "platform/virtual/VirtualModel.h"
#include "record/HidRecording.h"

// One timed step of a virtual tablet's scenario.
struct ScenarioStep {
  // WaitForHost and Replay come from recordings (RecordingScenario.h), not
  // from scenario files.
  enum class Kind { Connect, Disconnect, Wait, Report, Stroke, Press, Key, Menu, WaitForHost, Replay };

  struct Point {
    int x = 0;
    int y = 0;
  };

  Kind kind = Kind::Wait;
  int waitMs = 0;              // Wait; WaitForHost: the longest wait
  std::vector<int> asked;      // WaitForHost: the string indexes the host asks first
  std::vector<uint8_t> bytes;  // Report
  std::vector<Point> points;   // Stroke: the path, tablet units
  int durationMs = 1000;       // Stroke
  int rateHz = 200;            // Stroke, Press
  int peakPressure = -1;       // Stroke: -1 = the tablet's maxPressure
  int reportId = 8;            // Stroke, Press: 7 or 8
  int buttonBits = 0;          // Stroke, Press: 0x02 lower, 0x04 upper
  int times = 1;               // Press
  int intervalMs = 200;        // Press: from one press to the next
  std::string key;             // Key: the key's name, e.g. "E"
  int command = 0;             // Menu: the menu or toolbar command's id
  // Replay: the reports at their times (counted from the end of the last
  // WaitForHost, or the last plug-in), the times divided by speed; then,
  // with endUs at 0 or more, a wait until that time.
  std::shared_ptr<const RecordedReports> replay;
  double speed = 1.0;
  int64_t endUs = -1;
};

// A virtual tablet and what it does, read from JSON
// (docs/scenario-format.md).
struct Scenario {
  VirtualModel model;
  // The replay of a HID recording; identityRecorded false when the
  // recording kept no identity of the unit (made by another tool).
  bool replay = false;
  bool identityRecorded = true;
  bool repeat = false;  // run the steps again and again until stopped
  std::vector<ScenarioStep> steps;
  // Further tablets (built-in model names), plugged in and pulled out
  // together with the scenario's own; they send nothing. E.g. a USB tablet
  // beside a Bluetooth one.
  std::vector<VirtualModel> alsoAttached;

  // Nothing on any mistake, with a message in *error naming the place.
  static std::optional<Scenario> Parse(const std::string& jsonText, std::string* error);
};

// The pen reports that a stroke step sends, one per 1000 / rateHz ms, made
// one at a time so a long stroke costs no memory.
class StrokePath {
 public:
  StrokePath(const ScenarioStep& step, const DeviceInfo& identity);
  int64_t count() const { return m_count; }
  std::vector<uint8_t> ReportAt(int64_t index) const;  // index < count()

 private:
  const ScenarioStep& m_step;
  std::vector<double> m_lengths;
  int m_peak = 0;
  int64_t m_count = 0;
};
