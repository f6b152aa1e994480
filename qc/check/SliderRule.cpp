/*
 * Widens a seen range with each new slider position and passes once it covers both ends; Finish
 * fails what is still pending.
 */
#include "qc/check/SliderRule.h"

#include <algorithm>

#include "qc/check/CheckSheet.h"
#include "qc/check/RuleText.h"

void SliderRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_item = sheet.Add("slider");
}

void SliderRule::OnEvent(const CheckEvent& event) {
  // A position inside the seen range changes nothing. The range starts inverted (256 and -1), so a
  // first position of 100 sets both ends to 100.
  if (event.kind != CheckEvent::Kind::Slider || (event.slider >= m_low && event.slider <= m_high)) {
    return;
  }
  m_low = std::min(m_low, event.slider);
  m_high = std::max(m_high, event.slider);
  m_sheet->Set(m_item, m_low <= m_min && m_high >= m_max ? ItemState::Pass : ItemState::Pending,
               Format("%d to %d (ends %d and %d)", m_low, m_high, m_min, m_max));
}

void SliderRule::Finish() {
  if (m_sheet->state(m_item) == ItemState::Pending) {
    m_sheet->Set(m_item, ItemState::Fail, m_high < 0 ? std::string("never moved") : m_sheet->item(m_item).figure);
  }
}
