/*
 * Watches in-proximity pen reports for the nib going down and then up, passes the item on that
 * pair, and has Finish fail it by how far the pair got.
 */
#include "qc/check/PenNibRule.h"

#include "qc/check/CheckSheet.h"

void PenNibRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_item = sheet.Add("pen nib");
}

void PenNibRule::OnEvent(const CheckEvent& event) {
  if (event.kind != CheckEvent::Kind::Pen || !event.pen.inProximity() || m_up) {
    return;
  }
  if (event.pen.tip != 0 && !m_down) {
    m_down = true;
    m_sheet->SetFigure(m_item, "down, not yet up");
  } else if (event.pen.tip == 0 && m_down) {
    m_up = true;
    m_sheet->Set(m_item, ItemState::Pass, "down and up");
  }
}

void PenNibRule::Finish() {
  if (m_sheet->state(m_item) == ItemState::Pending) {
    m_sheet->Set(m_item, ItemState::Fail, m_down ? "nib never lifted" : "never down");
  }
}
