/*
 * Tracks the highest pressure seen and passes the item once it reaches the needed count. The
 * constructor fixes that count, and OnEvent refreshes the figure with each new peak. Finish fails
 * an item still pending with the same figure.
 */
#include "qc/check/PenPressureRule.h"

#include <algorithm>
#include <cmath>

#include "qc/check/CheckSheet.h"
#include "qc/check/RuleText.h"

// Rounded up, so 50 percent of 1023 needs 512; the minimum of 1 asks for some pressure even at 0
// percent.
PenPressureRule::PenPressureRule(const GoldenModel& model)
    : m_maxPressure(model.maxPressure),
      m_percent(model.pressurePercent),
      m_needed(std::max(1, static_cast<int32_t>(std::ceil(model.pressurePercent / 100.0 * model.maxPressure)))) {}

std::string PenPressureRule::Figure() const {
  return Format("peak %d of %u, needs %d (%g %%)", m_peak, m_maxPressure, m_needed, m_percent);
}

void PenPressureRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_item = sheet.Add("pen pressure");
  sheet.SetFigure(m_item, Figure());
}

void PenPressureRule::OnEvent(const CheckEvent& event) {
  if (event.kind != CheckEvent::Kind::Pen) {
    return;
  }
  const PenSample& s = event.pen;
  // Tested on every pen report, so an item that has passed can still fail here.
  if (s.tip == 0 && s.pressure > 0) {
    m_sheet->Set(m_item, ItemState::Fail, Format("pressure %d with the nib up", s.pressure));
    return;
  }
  if (s.pressure > m_peak) {
    m_peak = s.pressure;
    m_sheet->Set(m_item, m_peak >= m_needed ? ItemState::Pass : ItemState::Pending, Figure());
  }
}

void PenPressureRule::Finish() {
  if (m_sheet->state(m_item) == ItemState::Pending) {
    m_sheet->Set(m_item, ItemState::Fail, Figure());
  }
}
