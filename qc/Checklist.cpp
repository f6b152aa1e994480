/*
 * Judges one connected unit by turning decoded events into item states and those states into a
 * single verdict. Begin builds the item list from the model found for the unit, settles identity
 * and battery at once, and leaves the rest to the event handlers, which gather their evidence in
 * m_seen. Changes from events go through Set, which counts the pending items, tells the listener
 * and calls Finish on a failure or when nothing is pending; End is the other way to a verdict.
 * Handlers find their items through m_index, so events count only after Begin.
 */
#include "qc/Checklist.h"

#include <QString>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "qc/PenSample.h"

namespace {

// Text longer than 255 characters is cut: vsnprintf never writes past the buffer and ends it with
// a null.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Utf8(const std::u16string& text) {
  return QString::fromStdU16String(text).toStdString();
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string JoinList(const std::vector<std::string>& list) {
  std::string joined;
  for (const std::string& s : list) {
    joined += (joined.empty() ? "" : ", ") + s;
  }
  return joined;
}

double Ms(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// Indexed by the bit number in Seen::corners.
constexpr const char* kCornerNames[4] = {"top left", "top right", "bottom right", "bottom left"};

}  // namespace

// An empty clock falls back to the system time, so m_clock can be called without a test.
Checklist::Checklist(UtcClock clock) : m_clock(clock ? std::move(clock) : UtcClock(&Checklist::SystemUtcMs)) {}

int64_t Checklist::SystemUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A check under way holds its own reference in m_checkModels, so replacing the models here leaves
// its golden model alive.
void Checklist::setModels(std::shared_ptr<const QcModels> models, std::string problem) {
  m_models = std::move(models);
  m_modelsProblem = std::move(problem);
}

// Returns the item's place in the list. It holds for the whole check, since items are only
// appended and the list is emptied only by Begin.
int Checklist::Add(std::string name) {
  m_result.items.push_back(CheckItem{std::move(name), ItemState::Pending, {}});
  ++m_pending;
  return static_cast<int>(m_result.items.size()) - 1;
}

void Checklist::Begin(const DeviceInfo& info, int battery) {
  // Must come before the resets below: ending the old check still reads its items, index and
  // model, and reports its result to the listener.
  End();
  m_result = CheckResult{};
  m_result.resultId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  m_result.startUtcMs = m_clock();
  m_result.identity = info;
  m_index = Index{};
  m_seen = Seen{};
  m_pending = 0;
  m_verdict = Verdict::InProgress;
  // The models are pinned before the lookup because m_model is a bare pointer into them. With no
  // models, or an unknown code, it stays null and identity is the only item.
  m_checkModels = m_models;
  m_model = m_checkModels ? m_checkModels->Find(Utf8(info.rdCode)) : nullptr;

  m_index.identity = Add("identity");
  if (m_model != nullptr) {
    const GoldenModel& g = *m_model;
    if (g.pen) {
      m_index.nib = Add("pen nib");
      if (g.penButtonCount >= 1) m_index.lowerButton = Add("pen lower button");
      if (g.penButtonCount >= 2) m_index.upperButton = Add("pen upper button");
      m_index.pressure = Add("pen pressure");
      m_index.corners = Add("pen corners");
    }
    for (int key = 1; key <= g.expressKeys; ++key) {
      const int index = Add("express key " + std::to_string(key));
      // Only the first key's place is kept. The keys are added one after another, so key k sits at
      // firstKey + k - 1.
      if (key == 1) m_index.firstKey = index;
    }
    m_index.keyCount = g.expressKeys;
    if (g.dial) m_index.dial = Add("dial");
    if (g.slider) m_index.slider = Add("slider");
    if (g.touch) m_index.touch = Add("touch");
    if (g.pen) {
      m_index.rate = Add("report rate");
      m_index.intervals = Add("report intervals");
      m_index.gaps = Add("report gaps");
    }
    if (g.bluetooth) m_index.battery = Add("battery");
    // Rounded up so that the percentage is truly reached: 95 % of 8191 is 7781.45, so 7782 is
    // needed.
    m_pressureNeeded = static_cast<int32_t>(std::ceil(g.pressurePercent / 100.0 * g.maxPressure));
    // Width of the corner zone measured from each edge: 10 % of a maxX of 50805 gives 5080, so the
    // left zone is x <= 5080 and the right one x >= 45725.
    m_cornerX = static_cast<int64_t>(std::floor(g.cornerPercent / 100.0 * g.maxX));
    m_cornerY = static_cast<int64_t>(std::floor(g.cornerPercent / 100.0 * g.maxY));
  }
  // Announced only once the list is complete and the thresholds are set, and before any item can
  // be settled.
  if (m_listener.itemChanged) {
    for (const CheckItem& item : m_result.items) {
      m_listener.itemChanged(item, true);
    }
  }
  RefreshFigures();
  CheckIdentity(info);
  // A failed identity has already ended the check, and then the battery item stays pending. A
  // battery index of 0 or more also means that m_model is not null.
  if (m_index.battery >= 0 && m_verdict == Verdict::InProgress) {
    const int needed = m_model->minBatteryPercent;
    Set(m_index.battery, battery >= needed ? ItemState::Pass : ItemState::Fail,
        Format("%d %% (at least %d %%)", battery, needed));
  }
}

// Settles the identity item in one go. Without a model it fails, and as that is a failure the
// whole check ends here.
void Checklist::CheckIdentity(const DeviceInfo& info) {
  if (m_model == nullptr) {
    std::string figure;
    if (!m_checkModels) {
      figure = m_modelsProblem.empty() ? "no golden model" : "no golden model: " + m_modelsProblem;
    } else {
      figure = "unknown model " + Utf8(info.rdCode);
    }
    Set(m_index.identity, ItemState::Fail, std::move(figure));
    return;
  }
  const GoldenModel& g = *m_model;
  std::vector<std::string> wrong;
  // Differences are collected instead of stopping at the first, so the figure names every one of
  // them.
  const auto compare = [&wrong](const char* name, uint32_t unit, uint32_t model) {
    if (unit != model) {
      wrong.push_back(Format("%s %u, model %u", name, unit, model));
    }
  };
  compare("maxX", info.maxX, g.maxX);
  compare("maxY", info.maxY, g.maxY);
  compare("maxPressure", info.maxPressure, g.maxPressure);
  compare("lpi", info.lpi, g.lpi);
  compare("penButtonCount", info.penButtonCount, g.penButtonCount);
  compare("expressKeyCount", info.expressKeyCount, g.expressKeyCount);
  compare("softKeyCount", info.softKeyCount, g.softKeyCount);
  if (info.productId != g.productId) {
    wrong.push_back(Format("productId 0x%04x, model 0x%04x", info.productId, g.productId));
  }
  const std::string firmware = Utf8(info.firmwareDate);
  if (!Contains(g.firmwareDates, firmware)) {
    wrong.push_back("firmware " + firmware + " not among " + JoinList(g.firmwareDates));
  }
  const std::string secondary = Utf8(info.secondaryFirmwareDate);
  // An empty list means the model has no second firmware, so the unit must report none; otherwise
  // the unit's date must be in the list.
  if (g.secondaryFirmwareDates.empty() ? !secondary.empty() : !Contains(g.secondaryFirmwareDates, secondary)) {
    wrong.push_back(
        "second firmware " + (secondary.empty() ? std::string("none") : secondary) +
        (g.secondaryFirmwareDates.empty() ? ", model has none" : " not among " + JoinList(g.secondaryFirmwareDates)));
  }
  if (wrong.empty()) {
    std::string figure = Utf8(info.rdCode) + ", firmware " + firmware;
    if (!secondary.empty()) figure += " / " + secondary;
    Set(m_index.identity, ItemState::Pass, std::move(figure));
  } else {
    std::string figure;
    for (const std::string& w : wrong) {
      figure += (figure.empty() ? "" : "; ") + w;
    }
    Set(m_index.identity, ItemState::Fail, std::move(figure));
  }
}

// Stores an item's new state and figure and draws the verdict from them. An index of -1 (the model
// lacks the item) and calls after the verdict do nothing, so callers need not test for either.
void Checklist::Set(int index, ItemState state, std::string figure) {
  if (index < 0 || m_verdict != Verdict::InProgress) {
    return;
  }
  CheckItem& item = m_result.items[static_cast<std::size_t>(index)];
  const bool stateChanged = item.state != state;
  // An unchanged item is not announced again, so handlers may repeat the same values freely.
  if (!stateChanged && item.figure == figure) {
    return;
  }
  if (stateChanged) {
    // Pending to Pass takes one off, Pass back to Pending (as the timing items can do) adds one,
    // and Pass to Fail leaves the count alone.
    m_pending += (state == ItemState::Pending ? 1 : 0) - (item.state == ItemState::Pending ? 1 : 0);
  }
  item.state = state;
  item.figure = std::move(figure);
  if (m_listener.itemChanged) {
    m_listener.itemChanged(item, stateChanged);
  }
  // Comes after the item is stored and announced, so the result handed to the listener already
  // holds the deciding item. A failure does not touch the other items: those still pending stay so
  // in the result.
  if (state == ItemState::Fail) {
    Finish(Verdict::Fail);
  } else if (m_pending == 0) {
    Finish(Verdict::Pass);
  }
}

// Keeps the state and changes only the text.
void Checklist::SetFigure(int index, std::string figure) {
  if (index >= 0) {
    Set(index, m_result.items[static_cast<std::size_t>(index)].state, std::move(figure));
  }
}

void Checklist::End() {
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  // Has to run before the loop, because only a pending item's figure is refreshed.
  RefreshFigures();
  for (std::size_t i = 0; i < m_result.items.size(); ++i) {
    CheckItem& item = m_result.items[i];
    if (item.state == ItemState::Pending) {
      // Written directly and not through Set, which would finish the check at the first failure
      // and leave the later items pending.
      item.state = ItemState::Fail;
      // Keys carry no figure until pressed, so they get their own wording. Other items keep a
      // figure that tells how far they got, such as "down, not yet up".
      const bool key = m_index.firstKey >= 0 && static_cast<int>(i) >= m_index.firstKey &&
                       static_cast<int>(i) < m_index.firstKey + m_index.keyCount;
      if (key) {
        item.figure = "never pressed";
      } else if (item.figure.empty()) {
        item.figure = "not done";
      }
      if (m_listener.itemChanged) {
        m_listener.itemChanged(item, true);
      }
    }
  }
  m_pending = 0;
  Finish(Verdict::Fail);
}

// The single place where a verdict is given. The test at the top makes sure that ended is called
// once per check.
void Checklist::Finish(Verdict verdict) {
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  RefreshFigures();
  // The refresh may call itemChanged, and a listener that calls End() from there has already given
  // the verdict.
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  m_verdict = verdict;
  m_result.verdict = verdict;
  m_result.endUtcMs = m_clock();
  if (m_listener.ended) {
    m_listener.ended(m_result);
  }
}

// A peak of 4096 with a maximum of 8191 and 95 % needed gives "peak 4096 of 8191 (50 %, needs 95
// %)". A maximum of 0 shows 0 % instead of dividing by it.
std::string Checklist::PressureFigure() const {
  const double maxPressure = m_model != nullptr ? m_model->maxPressure : 0;
  const double percent = maxPressure > 0 ? 100.0 * m_seen.peakPressure / maxPressure : 0.0;
  return Format("peak %d of %u (%.0f %%, needs %g %%)", m_seen.peakPressure,
                m_model != nullptr ? m_model->maxPressure : 0u, percent,
                m_model != nullptr ? m_model->pressurePercent : 0.0);
}

// Corners 5 (bits 0 and 2) gives "2 of 4, missing top right, bottom left".
std::string Checklist::CornersFigure() const {
  std::string missing;
  int reached = 0;
  for (int i = 0; i < 4; ++i) {
    if ((m_seen.corners & (1u << i)) != 0) {
      ++reached;
    } else {
      missing += (missing.empty() ? "" : ", ") + std::string(kCornerNames[i]);
    }
  }
  return reached == 4 ? std::string("all four") : Format("%d of 4, missing %s", reached, missing.c_str());
}

void Checklist::RefreshFigures() {
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  // Only a pending item's figure moves; Set() on it can therefore not end the check.
  if (m_index.pressure >= 0 && m_result.items[static_cast<std::size_t>(m_index.pressure)].state == ItemState::Pending) {
    SetFigure(m_index.pressure, PressureFigure());
  }
}

void Checklist::OnPenSample(const PenSample& s) {
  // The nib item exists only when the model has a pen, so this test also vouches for m_model and
  // for the pressure and corners items used below.
  if (m_verdict != Verdict::InProgress || m_index.nib < 0) {
    return;
  }
  const GoldenModel& g = *m_model;
  // Coordinates beyond the range and pressure with the nib up can never be
  // undone: the unit fails at once.
  if (s.x < 0 || s.y < 0 || static_cast<uint32_t>(s.x) > g.maxX || static_cast<uint32_t>(s.y) > g.maxY) {
    // Fails the corners item even if it had passed. The negative tests come first because the
    // casts would turn a negative coordinate into a huge one.
    Set(m_index.corners, ItemState::Fail,
        Format("coordinate (%d, %d) beyond the range %u x %u", s.x, s.y, g.maxX, g.maxY));
    return;
  }
  if (s.tip == 0 && s.pressure > 0) {
    Set(m_index.pressure, ItemState::Fail, Format("pressure %d with the nib up", s.pressure));
    return;
  }

  // The order counts: a raised nib means nothing until it has been seen down, so a pen that only
  // hovers leaves the item pending.
  if (s.tip != 0 && !m_seen.nibDown) {
    m_seen.nibDown = true;
    SetFigure(m_index.nib, "down, not yet up");
  } else if (s.tip == 0 && m_seen.nibDown && !m_seen.nibUp) {
    m_seen.nibUp = true;
    Set(m_index.nib, ItemState::Pass, "down and up");
  }
  // Same down-then-up rule as the nib, for either button. The flags are references into m_seen, so
  // progress lasts from one sample to the next.
  const auto button = [this](int32_t down, bool& pressed, bool& released, int index) {
    if (down != 0 && !pressed) {
      pressed = true;
      SetFigure(index, "pressed, not yet released");
    } else if (down == 0 && pressed && !released) {
      released = true;
      Set(index, ItemState::Pass, "pressed and released");
    }
  };
  if (m_index.lowerButton >= 0) button(s.lowerButton, m_seen.lowerPressed, m_seen.lowerReleased, m_index.lowerButton);
  if (m_index.upperButton >= 0) button(s.upperButton, m_seen.upperPressed, m_seen.upperReleased, m_index.upperButton);

  // Below the threshold only the peak is stored, and RefreshFigures brings the text up to date
  // later. Once the threshold is reached, each higher peak updates the figure at once.
  if (s.pressure > m_seen.peakPressure) {
    m_seen.peakPressure = s.pressure;
    if (s.pressure >= m_pressureNeeded && s.pressure > 0) {
      Set(m_index.pressure, ItemState::Pass, PressureFigure());
    }
  }
  if (s.inProximity() && m_seen.corners != 0xF) {
    const bool left = s.x <= m_cornerX;
    const bool right = s.x >= static_cast<int64_t>(g.maxX) - m_cornerX;
    const bool top = s.y <= m_cornerY;
    const bool bottom = s.y >= static_cast<int64_t>(g.maxY) - m_cornerY;
    // Bits are only ever added, so the corners may be visited in any order and over many samples.
    // Top left and then bottom right gives 1, then 5; 15 passes the item.
    const unsigned corners = m_seen.corners | (top && left ? 1u : 0u) | (top && right ? 2u : 0u) |
                             (bottom && right ? 4u : 0u) | (bottom && left ? 8u : 0u);
    if (corners != m_seen.corners) {
      m_seen.corners = corners;
      Set(m_index.corners, corners == 0xF ? ItemState::Pass : ItemState::Pending, CornersFigure());
    }
  }
}

void Checklist::KeyPressed(int key) {
  // Without express keys keyCount is 0 and every key is turned away, so firstKey is never used as
  // -1. The limit of 64 keeps the shift below within the width of the mask.
  if (key < 1 || key > m_index.keyCount || key > 64) {
    return;
  }
  const uint64_t bit = uint64_t{1} << (key - 1);
  if ((m_seen.keys & bit) == 0) {
    m_seen.keys |= bit;
    Set(m_index.firstKey + key - 1, ItemState::Pass, "pressed");
  }
}

void Checklist::OnExpressKeys(uint32_t keyMask) {
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  // Bit i stands for key i + 1: a mask of 5 presses keys 1 and 3. The loop stops once no set bits
  // are left.
  for (int i = 0; i < 32 && keyMask != 0; ++i, keyMask >>= 1) {
    if ((keyMask & 1u) != 0) {
      KeyPressed(i + 1);
    }
  }
}

void Checklist::OnVendorKey(int key) {
  if (m_verdict == Verdict::InProgress) {
    KeyPressed(key);
  }
}

void Checklist::OnDialStep(int direction) {
  if (m_verdict != Verdict::InProgress || m_index.dial < 0) {
    return;
  }
  bool& seen = direction > 0 ? m_seen.clockwise : m_seen.counterClockwise;
  if (seen) {
    return;
  }
  seen = true;
  // Each direction needs one step only, in either order; the first one seen just changes the
  // figure.
  if (m_seen.clockwise && m_seen.counterClockwise) {
    Set(m_index.dial, ItemState::Pass, "both ways");
  } else {
    SetFigure(m_index.dial, m_seen.clockwise ? "clockwise only" : "counter-clockwise only");
  }
}

void Checklist::OnSliderPosition(int position) {
  if (m_verdict != Verdict::InProgress || m_index.slider < 0) {
    return;
  }
  const GoldenModel& g = *m_model;
  // Only a position that widens the range seen matters. The range starts out inverted (256 to -1),
  // so the first position is not taken as already covered.
  if (position >= m_seen.sliderLow && position <= m_seen.sliderHigh) {
    return;
  }
  m_seen.sliderLow = std::min(m_seen.sliderLow, position);
  m_seen.sliderHigh = std::max(m_seen.sliderHigh, position);
  m_seen.sliderMin = m_seen.sliderLow <= g.sliderMin;
  m_seen.sliderMax = m_seen.sliderHigh >= g.sliderMax;
  // With ends 0 and 10, positions 4, 0, 10 give the ranges 4 to 4, 0 to 4 and 0 to 10, and the
  // last one passes. The range never shrinks, so a pass is not lost.
  Set(m_index.slider, m_seen.sliderMin && m_seen.sliderMax ? ItemState::Pass : ItemState::Pending,
      Format("%d to %d (ends %d and %d)", m_seen.sliderLow, m_seen.sliderHigh, g.sliderMin, g.sliderMax));
}

void Checklist::OnTouch(int32_t x, int32_t y) {
  if (m_verdict == Verdict::InProgress && m_index.touch >= 0) {
    // The first touch is enough, whatever its place; while the check goes on, later touches only
    // replace the coordinates shown.
    Set(m_index.touch, ItemState::Pass, Format("touched at (%d, %d)", x, y));
  }
}

void Checklist::OnTiming(const TimingFigures& f) {
  if (m_verdict != Verdict::InProgress || m_index.rate < 0) {
    return;
  }
  // Stored before any item is set, since setting one may end the check and hand out the result.
  m_result.timing = f;
  const GoldenModel& g = *m_model;
  const auto maxGapNs = static_cast<int64_t>(g.maxGapMs * 1e6);
  const std::string gapFigure = Format("longest %.1f ms (at most %g ms)", Ms(f.maxNs), g.maxGapMs);
  // Judged before the number of intervals is looked at: one gap that is too long fails the unit
  // even early in the measurement.
  if (f.intervals > 0 && f.maxNs > maxGapNs) {
    Set(m_index.gaps, ItemState::Fail, gapFigure);
    return;
  }
  // Until enough intervals are in, the three items show only the progress of the count and keep
  // their states.
  const bool enough = f.intervals >= static_cast<uint64_t>(g.minIntervals);
  if (!enough) {
    const std::string wait =
        Format("%llu of %d intervals measured", static_cast<unsigned long long>(f.intervals), g.minIntervals);
    SetFigure(m_index.rate, wait);
    SetFigure(m_index.intervals, wait);
    SetFigure(m_index.gaps, wait);
    return;
  }
  const double rate = f.rateHz();
  // Set each item before the one that could end the check, so the result
  // holds all three figures.
  const bool rateOk = rate >= g.minRateHz && rate <= g.maxRateHz;
  // With a median of 5 ms and a factor of 1.5, a p99 of up to 7.5 ms is accepted.
  const bool spreadOk = static_cast<double>(f.p99Ns) <= g.p99Factor * static_cast<double>(f.medianNs);
  const std::string rateFigure = Format("%.1f Hz (%g..%g Hz)", rate, g.minRateHz, g.maxRateHz);
  const std::string spreadFigure =
      Format("p99 %.2f ms, median %.2f ms (at most %g x)", Ms(f.p99Ns), Ms(f.medianNs), g.p99Factor);
  SetFigure(m_index.rate, rateFigure);
  SetFigure(m_index.intervals, spreadFigure);
  SetFigure(m_index.gaps, gapFigure);
  Set(m_index.gaps, ItemState::Pass, gapFigure);
  Set(m_index.rate, rateOk ? ItemState::Pass : ItemState::Pending, rateFigure);
  Set(m_index.intervals, spreadOk ? ItemState::Pass : ItemState::Pending, spreadFigure);
}
