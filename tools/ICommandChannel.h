#pragma once

#include <QString>
#include <cstdint>

// The vendor command channel as the engineering dialog reaches it, through
// the main window. Both return the device's result text unchanged.
class ICommandChannel {
 public:
  virtual ~ICommandChannel() = default;
  // The command's low 16 bits and the whole value are sent.
  virtual QString SendFeatureCommand(int32_t command, int32_t value) = 0;
  // The index's low 16 bits are used.
  virtual QString DumpStringIndex(int32_t index) = 0;
};
