#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/virtual/VirtualModel.h"

// Every built-in virtual tablet model, from the model catalog, so a test
// that runs over them covers a model added later without being edited.
// With a capability, only the models that have it; a test that asks for a
// capability no model has fails instead of passing over nothing.
inline std::vector<VirtualModel> BuiltInModels(const std::function<bool(const VirtualModel&)>& capability = {}) {
  std::vector<VirtualModel> models;
  for (const std::string& name : VirtualModel::BuiltInNames()) {
    auto model = VirtualModel::BuiltIn(name);
    if (!model) {
      ADD_FAILURE() << "the built-in model " << name << " does not load";
      continue;
    }
    if (!capability || capability(*model)) models.push_back(std::move(*model));
  }
  EXPECT_FALSE(models.empty()) << "no built-in model has the capability";
  return models;
}

// A built-in model by name, for tests about one model's particulars.
inline VirtualModel BuiltInModel(const char* name) {
  auto model = VirtualModel::BuiltIn(name);
  EXPECT_TRUE(model.has_value()) << name;
  return model.value_or(VirtualModel{});
}

// Capabilities.
inline bool OnUsb(const VirtualModel& m) {
  return !m.bluetooth;
}
inline bool OnBluetooth(const VirtualModel& m) {
  return m.bluetooth;
}
inline bool HasVendorUsbInterface(const VirtualModel& m) {
  return !m.bluetooth && !m.usb.empty();
}
