#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/QcModels.h"
#include "device/DeviceInfo.h"
#include "qc/IDecodedEventSink.h"
#include "qc/TimingStats.h"
#include "qc/check/CheckResult.h"

// The check of one connected unit against its golden model: a list of items,
// each pending until it passes or fails, and the verdict.
//
// It follows the decoded events the QC screen shows (IDecodedEventSink) and
// the report timing measured where the worker reads (OnTiming). The verdict
// is PASS as soon as every item passed, FAIL as soon as one failed (an item
// fails only when it can no longer pass), and otherwise IN PROGRESS until
// End() (the operator's command, or the unit unplugged) fails the pending
// items. A check with a verdict is over: it is reported once through
// Listener::ended and later events are ignored until the next Begin().
//
// Thread: the GUI thread, like the screen that feeds it.
class Checklist final : public IDecodedEventSink {
 public:
  struct Listener {
    // An item appeared (at Begin, with stateChanged true), or its state or
    // its figure changed.
    std::function<void(const CheckItem& item, bool stateChanged)> itemChanged;
    // The check has a verdict; the result is complete but for the station,
    // account and serial, which the caller adds.
    std::function<void(const CheckResult& result)> ended;
  };
  // Milliseconds since 1970-01-01 UTC.
  using UtcClock = std::function<int64_t()>;

  explicit Checklist(UtcClock clock = {});

  void setListener(Listener listener) { m_listener = std::move(listener); }
  // The golden models, or nullptr with the reason there are none (empty when
  // no file was found). Takes effect at the next Begin().
  void setModels(std::shared_ptr<const QcModels> models, std::string problem = {});

  // A unit connected: a new check begins (one still in progress ends first).
  void Begin(const DeviceInfo& info, int battery);
  // The operator ended the check or the unit went away: pending items fail.
  void End();
  // The report timing of the connection so far.
  void OnTiming(const TimingFigures& figures);
  // Brings the figures of pending items up to date (the pressure reached, ...);
  // once a second is plenty.
  void RefreshFigures();

  Verdict verdict() const { return m_verdict; }
  bool inProgress() const { return m_verdict == Verdict::InProgress; }
  const std::vector<CheckItem>& items() const { return m_result.items; }
  // The check under way or the last one (items, identity, times, verdict).
  const CheckResult& result() const { return m_result; }
  const GoldenModel* model() const { return m_model; }

  // IDecodedEventSink
  void OnPenSample(const PenSample& sample) override;
  void OnExpressKeys(uint32_t keyMask) override;
  void OnVendorKey(int key) override;
  void OnDialStep(int direction) override;
  void OnSliderPosition(int position) override;
  void OnTouch(int32_t x, int32_t y) override;

  static int64_t SystemUtcMs();

 private:
  // Where each item sits in the list; -1 when the model lacks it.
  struct Index {
    int identity = -1;
    int nib = -1;
    int lowerButton = -1;
    int upperButton = -1;
    int pressure = -1;
    int corners = -1;
    int firstKey = -1;
    int keyCount = 0;
    int dial = -1;
    int slider = -1;
    int touch = -1;
    int rate = -1;
    int intervals = -1;
    int gaps = -1;
    int battery = -1;
  };
  // What the events showed so far.
  struct Seen {
    bool nibDown = false;
    bool nibUp = false;
    bool lowerPressed = false;
    bool lowerReleased = false;
    bool upperPressed = false;
    bool upperReleased = false;
    int32_t peakPressure = 0;
    unsigned corners = 0;  // bit 0 top left, 1 top right, 2 bottom right, 3 bottom left
    uint64_t keys = 0;     // bit i: key i + 1
    bool clockwise = false;
    bool counterClockwise = false;
    bool sliderMin = false;
    bool sliderMax = false;
    int sliderLow = 256;
    int sliderHigh = -1;
  };

  int Add(std::string name);
  void CheckIdentity(const DeviceInfo& info);
  void Set(int index, ItemState state, std::string figure);
  void SetFigure(int index, std::string figure);
  void KeyPressed(int key);
  void Finish(Verdict verdict);
  std::string PressureFigure() const;
  std::string CornersFigure() const;

  UtcClock m_clock;
  Listener m_listener;
  std::shared_ptr<const QcModels> m_models;
  std::string m_modelsProblem;

  const GoldenModel* m_model = nullptr;           // of the check under way, in m_models
  std::shared_ptr<const QcModels> m_checkModels;  // keeps m_model alive
  Verdict m_verdict = Verdict::None;
  CheckResult m_result;
  Index m_index;
  Seen m_seen;
  int m_pending = 0;
  // Thresholds of the check under way, in the units of the events.
  int32_t m_pressureNeeded = 0;
  int64_t m_cornerX = 0;
  int64_t m_cornerY = 0;
};
