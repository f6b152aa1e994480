#pragma once

#include "qc/check/ICheckRule.h"
#include "qc/check/RuleContext.h"

// "identity": what the unit reports about itself equals its golden model.
// Without a usable golden-model file, or with a recording that did not keep
// the unit's identity (unless the operator named the model with --model),
// the station cannot judge it (error); an R&D code the file does not know is
// the unit's (fail).
class IdentityRule final : public ICheckRule {
 public:
  explicit IdentityRule(const RuleContext& context) : m_context(context) {}
  void Begin(CheckSheet& sheet) override;

 private:
  RuleContext m_context;
};
