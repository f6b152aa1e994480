#pragma once

#include <string>

#include "config/QcModels.h"
#include "device/DeviceInfo.h"

// What a check's rules know when it begins.
struct RuleContext {
  // The unit's golden model; nullptr when there is none (see noModel).
  const GoldenModel* model = nullptr;
  // Why there is no model: the station has no usable golden-model file (its
  // problem in words), or the file has no entry for the unit's R&D code.
  enum class NoModel { None, NoFile, UnknownCode };
  NoModel noModel = NoModel::None;
  std::string modelsProblem;  // NoFile: why ("" when no file was found)
  // The unit's identity as read. identityKnown false: the reports come from
  // a recording that did not keep it (made by another tool).
  DeviceInfo identity;
  bool identityKnown = true;
  // The R&D code the operator named for the units (--model); empty: none.
  std::string modelOverride;
  int battery = 0;  // percent, as the unit reported it
};
