#pragma once

#include <string>

#include "record/IReportDescriptorSource.h"

// A hidraw node's report descriptor from sysfs:
// <classFolder>/hidrawN/device/report_descriptor, where hidrawN is the last
// part of the node's path. Only node names of the form hidraw<digits> are
// looked up, so a path never steers the read elsewhere; the file is read
// bounded (the kernel's largest descriptor is 4096 bytes).
class SysfsReportDescriptorSource final : public IReportDescriptorSource {
 public:
  static constexpr std::size_t kMaxDescriptorSize = 4096;

  explicit SysfsReportDescriptorSource(std::string classFolder = "/sys/class/hidraw")
      : m_classFolder(std::move(classFolder)) {}

  std::optional<std::vector<uint8_t>> ReadReportDescriptor(const std::string& osPath, std::string* error) override;

 private:
  std::string m_classFolder;
};
