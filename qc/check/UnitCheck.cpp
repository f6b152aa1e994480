/*
 * Runs the check of one unit from Begin to a verdict. Each report feeds the timing engine, is
 * decoded into an event and goes to the rules, which write their items into the shared sheet; Tick
 * hands them the timing figures. After each of these steps Evaluate looks at the sheet and ends
 * the check early when nothing is pending or failed. Otherwise End settles the timing, lets the
 * rules close their items and picks the verdict. Work is accepted only while the verdict is
 * InProgress.
 */
#include "qc/check/UnitCheck.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "config/TextConversions.h"
#include "device/ReportFields.h"
#include "device/TabletProtocol.h"
#include "qc/check/RuleCatalog.h"
#include "qc/check/RuleText.h"

namespace {

// A report that matches no case keeps the event's initial kind, and OnReport drops events of kind
// Other.
CheckEvent Decode(const uint8_t* bytes, int length, uint32_t reportKind, int64_t readNs) {
  CheckEvent event;
  event.readNs = readNs;
  const TabletReport report = TabletReport::FromBytes(bytes, length);
  if (reportKind == ReportKind::kVendorKeys) {
    if (report[0] == ReportId::kVendorKeys) {
      event.kind = CheckEvent::Kind::Keys;
      event.keys = VendorKeyMask(report);
    }
    return event;
  }
  if (report[0] != ReportId::kPen && report[0] != ReportId::kPenWide) {
    return event;
  }
  switch (ContentOf(report)) {
    case ReportContent::Pen:
      event.kind = CheckEvent::Kind::Pen;
      event.pen = ParsePenReport(report);
      break;
    case ReportContent::ExpressKeys:
      event.kind = CheckEvent::Kind::Keys;
      event.keys = ExpressKeyMask(report);
      break;
    case ReportContent::Slider:
      event.kind = CheckEvent::Kind::Slider;
      event.slider = SliderPosition(report);
      break;
    case ReportContent::Dial:
      event.kind = CheckEvent::Kind::Dial;
      event.dial = RotaryDirection(report);
      break;
    case ReportContent::Touch:
      event.kind = CheckEvent::Kind::Touch;
      // The touch point travels in event.pen, so a rule must look at the kind before it takes that
      // field for the pen.
      event.pen = ParsePenReport(report);
      break;
    case ReportContent::Gesture:
    case ReportContent::Other:
      break;
  }
  return event;
}

}  // namespace

// An empty clock falls back to the system's. The callback captures this, so the object must stay
// at its address; the listener is looked up at each call and may be unset.
UnitCheck::UnitCheck(UtcClock clock) : m_clock(clock ? std::move(clock) : UtcClock(&UnitCheck::SystemUtcMs)) {
  m_sheet.setChanged([this](const CheckItem& item, bool stateChanged) {
    if (m_listener.itemChanged) {
      m_listener.itemChanged(item, stateChanged);
    }
  });
}

int64_t UnitCheck::SystemUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string UnitCheck::NewResultId() {
  std::random_device random;
  uint8_t b[16];
  for (std::size_t i = 0; i < sizeof b; i += 4) {
    // Each draw gives 32 bits, spread over four bytes, lowest first.
    const uint32_t r = random();
    for (std::size_t j = 0; j < 4; ++j) b[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

CheckResult UnitCheck::result() const {
  // Items are taken live from the sheet, since m_result receives them only in Finish.
  CheckResult result = m_result;
  result.items = m_sheet.items();
  return result;
}

void UnitCheck::Begin(const Start& start) {
  // Must come first: closing a check still in progress needs its rules, sheet and timing, which
  // are cleared next.
  End(EndReason::NextUnit);
  m_rules.clear();
  m_sheet.Clear();
  m_timing.Clear();
  m_failing = false;
  m_lostItem = -1;
  m_lost = 0;
  m_result = CheckResult{};
  m_result.resultId = NewResultId();
  m_result.startUtcMs = m_clock();
  m_result.identity = start.identity;
  m_verdict = Verdict::InProgress;

  m_models = start.models;
  RuleContext context;
  context.identity = start.identity;
  context.identityKnown = start.identityKnown;
  context.modelOverride = start.modelOverride;
  context.battery = start.battery;
  if (!m_models) {
    context.noModel = RuleContext::NoModel::NoFile;
    context.modelsProblem = start.modelsProblem;
    m_model = nullptr;
  } else {
    // A code named by the operator wins over the one read from the unit.
    const std::string rdCode = start.modelOverride.empty() ? WideToUtf8(start.identity.rdCode) : start.modelOverride;
    m_model = m_models->Find(rdCode);
    if (m_model == nullptr) context.noModel = RuleContext::NoModel::UnknownCode;
  }
  context.model = m_model;
  m_trail.Begin(m_model);
  if (m_model != nullptr) {
    m_result.modelName = m_model->name;
    m_result.goldenModel = m_model->entryJson;  // the limits the result was judged by
  }
  m_rules = RulesFor(context);
  for (const auto& rule : m_rules) {
    rule->Begin(m_sheet);
  }
  // If the rules left nothing pending, the check can end here, before any report.
  Evaluate();
}

void UnitCheck::OnReport(const uint8_t* bytes, int length, uint32_t reportKind, int64_t readNs) {
  if (m_verdict != Verdict::InProgress || bytes == nullptr || length <= 0) {
    return;
  }
  // Comes before decoding, so reports that no rule sees still count as reads.
  m_timing.OnRead(readNs, bytes, length);
  const CheckEvent event = Decode(bytes, length, reportKind, readNs);
  if (event.kind == CheckEvent::Kind::Other) {
    return;
  }
  if (event.kind == CheckEvent::Kind::Pen) {
    m_trail.OnPen(event.pen);
  }
  for (const auto& rule : m_rules) {
    rule->OnEvent(event);
  }
  Evaluate();
}

void UnitCheck::OnReportsLost(uint64_t count) {
  if (m_verdict != Verdict::InProgress || count == 0) {
    return;
  }
  m_lost += count;
  // One item serves the whole check: losses of 3 and then 5 reports show as 8. Its Error keeps the
  // check from ending as Pass.
  if (m_lostItem < 0) {
    m_lostItem = m_sheet.Add("station");
  }
  m_sheet.Set(m_lostItem, ItemState::Error,
              Format("busy: %llu reports could not be checked", static_cast<unsigned long long>(m_lost)));
  Evaluate();
}

void UnitCheck::Tick() {
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  m_result.timing = m_timing.Figures();
  for (const auto& rule : m_rules) {
    rule->OnTiming(m_result.timing);
  }
  Evaluate();
}

void UnitCheck::Evaluate() {
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  // The listener hears of the first failure only. A failed item does not end the check; the other
  // items go on being judged until End is called.
  if (!m_failing) {
    for (const CheckItem& item : m_sheet.items()) {
      if (item.state == ItemState::Fail) {
        m_failing = true;
        if (m_listener.failing) {
          m_listener.failing(item);
        }
        break;
      }
    }
  }
  // Everything judged and nothing failed: the check is complete.
  if (!m_failing && m_sheet.count(ItemState::Pending) == 0) {
    // Error items do not hold the check open, but they turn the verdict from Pass to Error.
    Finish(m_sheet.count(ItemState::Error) > 0 ? Verdict::Error : Verdict::Pass);
  }
}

void UnitCheck::End(EndReason reason) {
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  // Closes a stretch still open, so a long interval just before the end is in the final figures.
  // The rules need these before their Finish.
  m_timing.Settle();
  m_result.timing = m_timing.Figures();
  for (const auto& rule : m_rules) {
    rule->OnTiming(m_result.timing);
  }
  if (m_verdict != Verdict::InProgress) {
    return;
  }
  // A restart aborts only while no failure was seen; after one, the check is judged like any other
  // end, so the failure is kept.
  if (reason == EndReason::Shutdown || (reason == EndReason::Restart && !m_failing)) {
    Finish(Verdict::Aborted);
    return;
  }
  for (const auto& rule : m_rules) {
    rule->Finish();
  }
  // A failed item outweighs an error of the station.
  Finish(m_sheet.count(ItemState::Fail) > 0    ? Verdict::Fail
         : m_sheet.count(ItemState::Error) > 0 ? Verdict::Error
                                               : Verdict::Pass);
}

void UnitCheck::Finish(Verdict verdict) {
  // Set before the listener is called, so a call back into End or OnReport returns at once.
  m_verdict = verdict;
  m_result.items = m_sheet.items();
  m_result.verdict = verdict;
  m_result.endUtcMs = m_clock();
  if (m_listener.ended) {
    m_listener.ended(m_result);
  }
}
