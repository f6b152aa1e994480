#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where a HID tablet's report descriptor comes from: the system's record of
// the device node the tablet was opened through. Any thread.
class IReportDescriptorSource {
 public:
  virtual ~IReportDescriptorSource() = default;
  // The descriptor of the HID device opened at osPath (e.g. "/dev/hidraw3");
  // nothing when it cannot be read, with the reason in *error.
  virtual std::optional<std::vector<uint8_t>> ReadReportDescriptor(const std::string& osPath, std::string* error) = 0;
};
