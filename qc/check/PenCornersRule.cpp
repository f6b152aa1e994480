/*
 * Gathers the corners the pen has reached in a four-bit mask and checks pen points against the
 * coordinate range. OnEvent updates the mask and the item, with Figure putting the mask into
 * words. Finish fails an item still pending, naming the corners it lacks.
 */
#include "qc/check/PenCornersRule.h"

#include "qc/check/CheckSheet.h"
#include "qc/check/RuleText.h"

namespace {
constexpr const char* kCornerNames[4] = {"top left", "top right", "bottom right", "bottom left"};
}

PenCornersRule::PenCornersRule(const GoldenModel& model) : m_targets(CornerTargets::Of(model)) {}

std::string PenCornersRule::Figure() const {
  std::string missing;
  int reached = 0;
  for (int i = 0; i < 4; ++i) {
    if ((m_reached & (1u << i)) != 0) {
      ++reached;
    } else {
      // Mask 0011 gives "2 of 4, missing bottom right, bottom left".
      missing += (missing.empty() ? "" : ", ") + std::string(kCornerNames[i]);
    }
  }
  return reached == 4 ? std::string("all four") : Format("%d of 4, missing %s", reached, missing.c_str());
}

void PenCornersRule::Begin(CheckSheet& sheet) {
  m_sheet = &sheet;
  m_item = sheet.Add("pen corners");
}

void PenCornersRule::OnEvent(const CheckEvent& event) {
  if (event.kind != CheckEvent::Kind::Pen) {
    return;
  }
  const PenSample& s = event.pen;
  // A point beyond the range can never be undone.
  if (s.x < 0 || s.y < 0 || static_cast<uint32_t>(s.x) > m_targets.maxX ||
      static_cast<uint32_t>(s.y) > m_targets.maxY) {
    // Comes before the proximity and all-reached exits, so such a point fails the item even after
    // it has passed.
    m_sheet->Set(m_item, ItemState::Fail,
                 Format("coordinate (%d, %d) beyond the range %u x %u", s.x, s.y, m_targets.maxX, m_targets.maxY));
    return;
  }
  if (!s.inProximity() || m_reached == 0xF) {
    return;
  }
  const unsigned reached = m_reached | m_targets.At(s.x, s.y);
  if (reached != m_reached) {
    m_reached = reached;
    m_sheet->Set(m_item, reached == 0xF ? ItemState::Pass : ItemState::Pending, Figure());
  }
}

void PenCornersRule::Finish() {
  if (m_sheet->state(m_item) == ItemState::Pending) {
    m_sheet->Set(m_item, ItemState::Fail, Figure());
  }
}
