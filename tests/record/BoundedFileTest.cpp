/*
 * Checks two readers that must refuse bad input with an exact message instead of blocking or
 * reading without end. ReadBoundedFile takes a path and a byte limit; SysfsReportDescriptorSource
 * takes a device node name and finds its descriptor under a sysfs root, here a temporary folder.
 * Both give back the bytes or nothing, and with nothing the whole error text has to match.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/linux/SysfsReportDescriptorSource.h"
#include "record/BoundedFile.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(BoundedFile, ReadsRegularFilesWithinTheBoundOnly) {
  TempFolder folder;
  // Exactly as long as the limit passed below, and the next file one byte over it: the limit
  // itself is allowed.
  WriteFile(folder / "100", std::string(100, 'a'));
  WriteFile(folder / "101", std::string(101, 'b'));
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::optional<std::size_t> size;  // nothing: refused
    std::string error;
  } cases[] = {
      {folder / "100", 100, ""},
      {folder / "101", std::nullopt, folder / "101" + " is larger than 100 bytes"},
      // A FIFO with no writer would block an ordinary open for ever.
      {folder / "fifo", std::nullopt, folder / "fifo" + " is not a regular file"},
      {folder.path(), std::nullopt, folder.path() + " is not a regular file"},
      {"/dev/zero", std::nullopt, "/dev/zero is not a regular file"},
      {folder / "missing", std::nullopt, "cannot open " + folder / "missing" + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    const auto bytes = ReadBoundedFile(c.path, 100, &error);
    // An ASSERT, so a wrong outcome stops here with the reader's own error, before the size or
    // message is compared.
    ASSERT_EQ(bytes.has_value(), c.size.has_value()) << error;
    if (bytes) {
      EXPECT_EQ(bytes->size(), *c.size);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(SysfsReportDescriptorSource, ReadsTheNodesDescriptorAndNothingElse) {
  TempFolder sysfs;
  // None of the seven bytes is zero, so the string built from the literal keeps them all and can
  // be compared whole.
  const std::string descriptor = "\x05\x0d\x09\x02\xa1\x01\xc0";
  WriteFile(sysfs / "hidraw3/device/report_descriptor", descriptor);
  WriteFile(sysfs / "hidraw4/device/report_descriptor", "");
  WriteFile(sysfs / "hidraw5/device/report_descriptor", std::string(4097, '\x01'));
  // A readable descriptor under a name that is not hidraw and digits: the refusal has to come from
  // the name, not from a missing file.
  WriteFile(sysfs / "secret/device/report_descriptor", descriptor);
  SysfsReportDescriptorSource source(sysfs.path());
  // hidraw6 passes the name check and fails only at the open, so its error names the sysfs path; a
  // refused name is quoted as it was given.
  const struct {
    const char* node;
    bool found;
    std::string error;
  } cases[] = {
      {"/dev/hidraw3", true, ""},
      {"hidraw3", true, ""},
      {"/dev/hidraw4", false, "the report descriptor of hidraw4 is empty"},
      {"/dev/hidraw5", false, sysfs / "hidraw5/device/report_descriptor" + " is larger than 4096 bytes"},
      {"/dev/hidraw6", false,
       "cannot open " + sysfs / "hidraw6/device/report_descriptor" + ": No such file or directory"},
      {"/dev/secret", false, "\"/dev/secret\" is not a hidraw node"},
      {"/dev/hidraw", false, "\"/dev/hidraw\" is not a hidraw node"},
      {"/dev/hidraw3x", false, "\"/dev/hidraw3x\" is not a hidraw node"},
      {"/dev/hidraw3/..", false, "\"/dev/hidraw3/..\" is not a hidraw node"},
      {"", false, "\"\" is not a hidraw node"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    std::string error;
    const auto bytes = source.ReadReportDescriptor(c.node, &error);
    ASSERT_EQ(bytes.has_value(), c.found) << error;
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), descriptor);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
