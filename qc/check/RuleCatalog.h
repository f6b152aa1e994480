#pragma once

#include <memory>
#include <vector>

#include "qc/check/ICheckRule.h"
#include "qc/check/RuleContext.h"

// The rules a unit's check gets, in the order its items are listed: the
// identity always, the others as its golden model says (RuleCatalog.cpp has
// one line per rule). A unit without a golden model gets the identity only.
std::vector<std::unique_ptr<ICheckRule>> RulesFor(const RuleContext& context);
