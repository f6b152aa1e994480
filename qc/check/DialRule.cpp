/*
 * Passes the dial item once steps in both directions have been seen. OnEvent records the first
 * step each way and ignores repeats. Finish fails an item still pending, naming the way that was
 * seen, if there was one.
 */
#include "qc/check/DialRule.h"

#include "qc/check/CheckSheet.h"

void DialRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_item = sheet.Add("dial");
}

void DialRule::OnEvent(const CheckEvent& event) {
  if (event.kind != CheckEvent::Kind::Dial || event.dial == 0) {
    return;
  }
  bool& seen = event.dial > 0 ? m_clockwise : m_counterClockwise;
  if (seen) {
    return;
  }
  seen = true;
  if (m_clockwise && m_counterClockwise) {
    m_sheet->Set(m_item, ItemState::Pass, "both ways");
  } else {
    // Changes the figure alone; the item stays pending so that Finish can fail it.
    m_sheet->SetFigure(m_item, m_clockwise ? "clockwise only" : "counter-clockwise only");
  }
}

void DialRule::Finish() {
  if (m_sheet->state(m_item) == ItemState::Pending) {
    m_sheet->Set(m_item, ItemState::Fail,
                 m_clockwise          ? "clockwise only"
                 : m_counterClockwise ? "counter-clockwise only"
                                      : "never turned");
  }
}
