/*
 * Compares the unit's reported identity with its golden model and settles the item within Begin,
 * so the rule needs no events or Finish. Cases with nothing to compare return early, with an
 * error, a failure or, for a named override, a pass. After that the differences are gathered in a
 * list, and an empty list means a pass.
 */
#include "qc/check/IdentityRule.h"

#include <algorithm>
#include <vector>

#include "config/PrintableText.h"
#include "config/TextConversions.h"
#include "qc/check/CheckSheet.h"
#include "qc/check/RuleText.h"

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

void IdentityRule::Begin(CheckSheet& sheet) {
  const int item = sheet.Add("identity");
  const DeviceInfo& info = m_context.identity;
  const std::string rdCode = WideToUtf8(info.rdCode);
  // Has to precede the null model test below, which would otherwise blame the unit with "unknown
  // model" when there is no golden-model file to look in.
  if (m_context.noModel == RuleContext::NoModel::NoFile) {
    sheet.Set(item, ItemState::Error,
              m_context.modelsProblem.empty() ? "no golden model" : "no golden model: " + m_context.modelsProblem);
    return;
  }
  if (!m_context.identityKnown) {
    // A replay of a recording that kept no identity: the operator may name
    // the model the unit was; otherwise the station cannot judge it.
    if (!m_context.modelOverride.empty() && m_context.model != nullptr) {
      // Passes on the operator's word: no field is compared on this path.
      sheet.Set(item, ItemState::Pass, "not recorded: taken as " + m_context.model->rdCode + " (--model)");
    } else {
      sheet.Set(item, ItemState::Error, "not recorded");
    }
    return;
  }
  if (m_context.model == nullptr) {
    sheet.Set(item, ItemState::Fail, "unknown model " + rdCode);
    return;
  }
  const GoldenModel& g = *m_context.model;
  std::vector<std::string> wrong;
  // Mismatches are collected instead of stopping at the first one, so the figure names them all,
  // joined by "; ".
  const auto compare = [&wrong](const char* name, uint32_t unit, uint32_t model) {
    if (unit != model) {
      wrong.push_back(Format("%s %u, model %u", name, unit, model));
    }
  };
  compare("maxX", info.maxX, g.maxX);
  compare("maxY", info.maxY, g.maxY);
  compare("maxPressure", info.maxPressure, g.maxPressure);
  compare("lpi", info.lpi, g.lpi);
  compare("penButtonCount", info.penButtonCount, g.penButtonCount);
  compare("expressKeyCount", info.expressKeyCount, g.expressKeyCount);
  compare("softKeyCount", info.softKeyCount, g.softKeyCount);
  if (info.productId != g.productId) {
    wrong.push_back(Format("productId 0x%04x, model 0x%04x", info.productId, g.productId));
  }
  const std::string firmware = WideToUtf8(info.firmwareDate);
  if (!Contains(g.firmwareDates, firmware)) {
    wrong.push_back("firmware " + firmware + " not among " + CommaList(g.firmwareDates));
  }
  const std::string secondary = WideToUtf8(info.secondaryFirmwareDate);
  // An empty list in the model means the unit must report no second firmware; a filled list means
  // the reported text must be in it.
  if (g.secondaryFirmwareDates.empty() ? !secondary.empty() : !Contains(g.secondaryFirmwareDates, secondary)) {
    wrong.push_back(
        "second firmware " + (secondary.empty() ? std::string("none") : secondary) +
        (g.secondaryFirmwareDates.empty() ? ", model has none" : " not among " + CommaList(g.secondaryFirmwareDates)));
  }
  if (wrong.empty()) {
    std::string figure = rdCode + ", firmware " + firmware;
    if (!secondary.empty()) figure += " / " + secondary;
    sheet.Set(item, ItemState::Pass, std::move(figure));
    return;
  }
  std::string figure;
  for (const std::string& w : wrong) {
    figure += (figure.empty() ? "" : "; ") + w;
  }
  sheet.Set(item, ItemState::Fail, std::move(figure));
}
