#pragma once

#include <cstdint>
#include <string>

#include "config/QcModels.h"
#include "qc/check/CheckTrail.h"
#include "qc/check/ICheckRule.h"

// "pen corners": the pen reaches each of the four corners of the active area
// (within the golden model's share of each axis) while in proximity, and
// never reports a point beyond the unit's range. The figure names the
// corners still missing.
class PenCornersRule final : public ICheckRule {
 public:
  explicit PenCornersRule(const GoldenModel& model);
  void Begin(CheckSheet& sheet) override;
  void OnEvent(const CheckEvent& event) override;
  void Finish() override;

  // Bit 0 top left, 1 top right, 2 bottom right, 3 bottom left.
  unsigned reached() const { return m_reached; }

 private:
  std::string Figure() const;

  CornerTargets m_targets;
  CheckSheet* m_sheet = nullptr;
  int m_item = -1;
  unsigned m_reached = 0;
};
