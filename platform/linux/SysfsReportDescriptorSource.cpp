/*
 * Turns a device path into a sysfs path and reads the report descriptor there. Each failure
 * returns nullopt, and error may be null.
 */
#include "platform/linux/SysfsReportDescriptorSource.h"

#include <algorithm>

#include "record/BoundedFile.h"

std::optional<std::vector<uint8_t>> SysfsReportDescriptorSource::ReadReportDescriptor(const std::string& osPath,
                                                                                      std::string* error) {
  const std::size_t slash = osPath.rfind('/');
  const std::string node = slash == std::string::npos ? osPath : osPath.substr(slash + 1);
  constexpr std::string_view kPrefix = "hidraw";
  // Takes one to nine digits after the prefix: "hidraw12" passes, "hidraw" and "hidraw1x" do not.
  // The length test comes first because the iterator arithmetic needs a node longer than the
  // prefix.
  const bool digits =
      node.size() > kPrefix.size() && node.size() <= kPrefix.size() + 9 &&
      std::all_of(node.begin() + kPrefix.size(), node.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!node.starts_with(kPrefix) || !digits) {
    if (error != nullptr) *error = "\"" + osPath + "\" is not a hidraw node";
    return std::nullopt;
  }
  const auto bytes =
      ReadBoundedFile(m_classFolder + "/" + node + "/device/report_descriptor", kMaxDescriptorSize, error);
  if (!bytes) return std::nullopt;
  // An empty file counts as a failure, so a returned descriptor has at least one byte.
  if (bytes->empty()) {
    if (error != nullptr) *error = "the report descriptor of " + node + " is empty";
    return std::nullopt;
  }
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}
