/*
 * Passes on the first touch and shows its point; later touches are ignored because the item is no
 * longer pending, and Finish fails an item that never left that state.
 */
#include "qc/check/TouchRule.h"

#include "qc/check/CheckSheet.h"
#include "qc/check/RuleText.h"

void TouchRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_item = sheet.Add("touch");
}

void TouchRule::OnEvent(const CheckEvent& event) {
  if (event.kind == CheckEvent::Kind::Touch && m_sheet->state(m_item) == ItemState::Pending) {
    m_sheet->Set(m_item, ItemState::Pass, Format("touched at (%d, %d)", event.pen.x, event.pen.y));
  }
}

void TouchRule::Finish() {
  if (m_sheet->state(m_item) == ItemState::Pending) {
    m_sheet->Set(m_item, ItemState::Fail, "never touched");
  }
}
