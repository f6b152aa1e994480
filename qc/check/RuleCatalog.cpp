/*
 * Builds the list of rules for one unit from its golden model. RulesFor puts the identity rule
 * first, then walks a constant table and, for each entry whose applies accepts the model, adds the
 * rule its make creates. The rules are new objects on each call and belong to the caller, so no
 * state passes from one unit to the next through this code.
 */
#include "qc/check/RuleCatalog.h"

#include "qc/check/BatteryRule.h"
#include "qc/check/DialRule.h"
#include "qc/check/ExpressKeysRule.h"
#include "qc/check/IdentityRule.h"
#include "qc/check/PenButtonRule.h"
#include "qc/check/PenCornersRule.h"
#include "qc/check/PenNibRule.h"
#include "qc/check/PenPressureRule.h"
#include "qc/check/ReportGapsRule.h"
#include "qc/check/ReportIntervalsRule.h"
#include "qc/check/ReportRateRule.h"
#include "qc/check/SliderRule.h"
#include "qc/check/TouchRule.h"

namespace {

using Rule = std::unique_ptr<ICheckRule>;

// One line per rule: whether a golden model gets it, and how it is made.
struct CatalogEntry {
  // Takes the model by reference, so it can be asked only when there is one.
  bool (*applies)(const GoldenModel& model);
  // Called only after applies returned true for the same model, which is why the entries
  // dereference context.model without a check.
  Rule (*make)(const RuleContext& context);
};

// The order here is the order of the rules, and so of their items. Two entries may make the same
// class: a pen with one button gets the Lower rule only, one with two gets Lower and Upper. The
// lambdas capture nothing, as they must to convert to plain function pointers.
constexpr CatalogEntry kCatalog[] = {
    {[](const GoldenModel& g) { return g.pen; },
     [](const RuleContext&) -> Rule { return std::make_unique<PenNibRule>(); }},
    {[](const GoldenModel& g) { return g.pen && g.penButtonCount >= 1; },
     [](const RuleContext&) -> Rule { return std::make_unique<PenButtonRule>(PenButtonRule::Button::Lower); }},
    {[](const GoldenModel& g) { return g.pen && g.penButtonCount >= 2; },
     [](const RuleContext&) -> Rule { return std::make_unique<PenButtonRule>(PenButtonRule::Button::Upper); }},
    {[](const GoldenModel& g) { return g.pen; },
     [](const RuleContext& c) -> Rule { return std::make_unique<PenPressureRule>(*c.model); }},
    {[](const GoldenModel& g) { return g.pen; },
     [](const RuleContext& c) -> Rule { return std::make_unique<PenCornersRule>(*c.model); }},
    {[](const GoldenModel& g) { return g.expressKeys > 0; },
     [](const RuleContext& c) -> Rule { return std::make_unique<ExpressKeysRule>(c.model->expressKeys); }},
    {[](const GoldenModel& g) { return g.dial; },
     [](const RuleContext&) -> Rule { return std::make_unique<DialRule>(); }},
    {[](const GoldenModel& g) { return g.slider; },
     [](const RuleContext& c) -> Rule { return std::make_unique<SliderRule>(*c.model); }},
    {[](const GoldenModel& g) { return g.touch; },
     [](const RuleContext&) -> Rule { return std::make_unique<TouchRule>(); }},
    {[](const GoldenModel& g) { return g.pen; },
     [](const RuleContext& c) -> Rule { return std::make_unique<ReportRateRule>(*c.model); }},
    {[](const GoldenModel& g) { return g.pen; },
     [](const RuleContext& c) -> Rule { return std::make_unique<ReportIntervalsRule>(*c.model); }},
    {[](const GoldenModel& g) { return g.pen; },
     [](const RuleContext& c) -> Rule { return std::make_unique<ReportGapsRule>(*c.model); }},
    {[](const GoldenModel& g) { return g.bluetooth; },
     [](const RuleContext& c) -> Rule { return std::make_unique<BatteryRule>(c.battery, c.model->minBatteryPercent); }},
};

}  // namespace

std::vector<Rule> RulesFor(const RuleContext& context) {
  std::vector<Rule> rules;
  rules.push_back(std::make_unique<IdentityRule>(context));
  // Without a model the table cannot be asked; the identity rule alone then stands for the check.
  if (context.model == nullptr) {
    return rules;
  }
  for (const CatalogEntry& entry : kCatalog) {
    if (entry.applies(*context.model)) {
      rules.push_back(entry.make(context));
    }
  }
  return rules;
}
