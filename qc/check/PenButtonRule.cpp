/*
 * Follows one barrel button, chosen at construction, through a press and then a release. OnEvent
 * sets the two flags in that order and ignores everything after the release. Finish fails an item
 * still pending, and m_pressed decides which figure it gets.
 */
#include "qc/check/PenButtonRule.h"

#include "qc/check/CheckSheet.h"

void PenButtonRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_item = sheet.Add(m_button == Button::Lower ? "pen lower button" : "pen upper button");
}

void PenButtonRule::OnEvent(const CheckEvent& event) {
  if (event.kind != CheckEvent::Kind::Pen || !event.pen.inProximity() || m_released) {
    return;
  }
  const bool down = (m_button == Button::Lower ? event.pen.lowerButton : event.pen.upperButton) != 0;
  if (down && !m_pressed) {
    m_pressed = true;
    m_sheet->SetFigure(m_item, "pressed, not yet released");
  } else if (!down && m_pressed) {
    // m_pressed outlasts a spell out of proximity, so a return with the button up counts as the
    // release.
    m_released = true;
    m_sheet->Set(m_item, ItemState::Pass, "pressed and released");
  }
}

void PenButtonRule::Finish() {
  if (m_sheet->state(m_item) != ItemState::Pending) {
    return;
  }
  const std::string button = m_button == Button::Lower ? "lower button" : "upper button";
  m_sheet->Set(m_item, ItemState::Fail, m_pressed ? button + " never released" : "never pressed");
}
