/*
 * Tests the USB/IP codec in memory, with EncodeUrbCommand playing the host. One test cuts a valid
 * stream into pieces of several sizes, one spoils a single header field at a time, and one checks
 * sizes and offsets of the replies.
 */
#include <gtest/gtest.h>

#include "hil/UsbIpProtocol.h"

namespace {

using usbip::UrbCommand;
using usbip::UrbCommandParser;

// A valid OUT submit that the tests share. Its header numbers are big endian, but the setup bytes
// keep USB's low byte first, so 16 03 is 0x0316. The length 8 appears in the setup, in
// bufferLength and as the size of data, and they have to agree.
UrbCommand SetReport() {
  UrbCommand c;
  c.command = usbip::kCmdSubmit;
  c.seqnum = 0x01020304;
  c.devid = 0x00010002;
  c.direction = usbip::kDirOut;
  c.ep = 0;
  c.bufferLength = 8;
  c.setup = {0x21, 0x09, 0x16, 0x03, 0, 0, 8, 0};
  c.data = {0x16, 3, 2, 0, 2, 1, 0, 0};
  return c;
}

TEST(UsbIpProtocol, CommandsSurviveAnySplit) {
  UrbCommand unlink;
  unlink.command = usbip::kCmdUnlink;
  unlink.seqnum = 9;
  unlink.unlinkSeqnum = 0x01020304;
  std::vector<uint8_t> stream = usbip::EncodeUrbCommand(SetReport());
  const std::vector<uint8_t> second = usbip::EncodeUrbCommand(unlink);
  stream.insert(stream.end(), second.begin(), second.end());
  ASSERT_EQ(stream.size(), 48u + 8u + 48u);

  // Size 1 splits every field, 7 runs across field borders, and 48 parts the first header from its
  // data. The full size brings both commands in one Feed, which is why Next is called in a loop.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{48}, stream.size()}) {
    SCOPED_TRACE(chunk);
    UrbCommandParser parser;
    std::vector<UrbCommand> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      // The last piece may be shorter: 104 bytes in steps of 7 leave 6.
      parser.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
      UrbCommand c;
      while (parser.Next(&c, nullptr) == UrbCommandParser::Status::Ready) got.push_back(c);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].seqnum, 0x01020304u);
    EXPECT_EQ(got[0].devid, 0x00010002u);
    EXPECT_EQ(got[0].setup, SetReport().setup);
    EXPECT_EQ(got[0].data, SetReport().data);
    EXPECT_EQ(got[1].command, usbip::kCmdUnlink);
    EXPECT_EQ(got[1].unlinkSeqnum, 0x01020304u);
    EXPECT_EQ(parser.buffered(), 0u);
  }
}

TEST(UsbIpProtocol, MalformedCommandsEndTheStream) {
  struct Case {
    const char* name;
    std::size_t offset;  // of a 32-bit field to overwrite
    uint32_t value;
  } cases[] = {
      {"unknown command", 0, 7},
      {"reply sent by the host", 0, usbip::kRetSubmit},
      {"bad direction", 12, 2},
      {"bad endpoint", 16, 16},
      {"isochronous", 32, 3},
      {"OUT data too long", 24, usbip::kMaxTransfer + 1},
      {"IN request too long", 24, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = usbip::EncodeUrbCommand(SetReport());
    // The direction is big endian at bytes 12 to 15, so its low byte is the last. This shows that
    // the limit also holds for a request with no data behind it.
    if (std::string(c.name) == "IN request too long") bytes[15] = 1;  // direction IN
    // Writes the value high byte first: 0x00010001 becomes 00 01 00 01.
    for (int k = 0; k < 4; ++k) bytes[c.offset + k] = static_cast<uint8_t>(c.value >> (24 - 8 * k));
    UrbCommandParser parser;
    parser.Feed(bytes.data(), bytes.size());
    UrbCommand got;
    std::string error;
    EXPECT_EQ(parser.Next(&got, &error), UrbCommandParser::Status::Error);
    EXPECT_FALSE(error.empty());
    // Nothing more is taken or kept.
    parser.Feed(bytes.data(), bytes.size());
    EXPECT_EQ(parser.buffered(), 0u);
    // The error lasts, and a null error pointer is accepted.
    EXPECT_EQ(parser.Next(&got, nullptr), UrbCommandParser::Status::Error);
  }
}

TEST(UsbIpProtocol, RepliesHaveTheKernelsLayout) {
  const std::vector<uint8_t> ret = usbip::EncodeRetSubmit(77, -32, {1, 2, 3}, 3);
  ASSERT_EQ(ret.size(), 48u + 3u);
  EXPECT_EQ(usbip::GetU32(ret.data()), usbip::kRetSubmit);
  EXPECT_EQ(usbip::GetU32(ret.data() + 4), 77u);
  EXPECT_EQ(static_cast<int32_t>(usbip::GetU32(ret.data() + 20)), -32);
  EXPECT_EQ(usbip::GetU32(ret.data() + 24), 3u);
  EXPECT_EQ(ret[48], 1);

  const std::vector<uint8_t> unlink = usbip::EncodeRetUnlink(5, -104);
  ASSERT_EQ(unlink.size(), 48u);
  EXPECT_EQ(usbip::GetU32(unlink.data()), usbip::kRetUnlink);
  EXPECT_EQ(static_cast<int32_t>(usbip::GetU32(unlink.data() + 20)), -104);

  usbip::ExportedDevice device;
  device.busId = "1-1";
  device.vendorId = 0x256c;
  device.productId = 0x006d;
  device.interfaces.resize(2);
  const std::vector<uint8_t> import = usbip::EncodeImportReply(&device);
  // An 8-byte header plus the 312-byte device record, with no interface entries although the
  // device has two.
  ASSERT_EQ(import.size(), 8u + 312u);
  EXPECT_EQ(usbip::GetU16(import.data() + 2), usbip::kOpRepImport);
  EXPECT_EQ(usbip::GetU32(import.data() + 4), 0u);
  // The bus id starts after the header and the 256-byte path; its zero padding ends the string for
  // this comparison.
  EXPECT_STREQ(reinterpret_cast<const char*>(import.data() + 8 + 256), "1-1");
  // Offset 300 in the record is the path, the bus id and three 32-bit numbers: 256 + 32 + 12.
  EXPECT_EQ(usbip::GetU16(import.data() + 8 + 300), 0x256c);
  EXPECT_EQ(import.back(), 2);  // bNumInterfaces
  EXPECT_EQ(usbip::EncodeImportReply(nullptr).size(), 8u);
  EXPECT_EQ(usbip::EncodeDevlistReply(&device).size(), 8u + 4u + 312u + 2u * 4u);
}

}  // namespace
