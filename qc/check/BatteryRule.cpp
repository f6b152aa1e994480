/*
 * Judges the battery once, in Begin, from values fixed at construction; a charge equal to the
 * needed one passes.
 */
#include "qc/check/BatteryRule.h"

#include "qc/check/CheckSheet.h"
#include "qc/check/RuleText.h"

void BatteryRule::Begin(CheckSheet& sheet) {
  const int item = sheet.Add("battery");
  sheet.Set(item, m_battery >= m_needed ? ItemState::Pass : ItemState::Fail,
            Format("%d %% (at least %d %%)", m_battery, m_needed));
}
