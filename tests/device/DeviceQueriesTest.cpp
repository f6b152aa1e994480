/*
 * Checks, against hand-built byte buffers, how the tablet's answers are decoded for each carrier
 * and how vendor reports, dumps and error texts are formed. Two helpers lay out raw bytes or
 * UTF-16 text in a zero-filled answer, starting at byte 0 for HID and byte 2 for the other
 * carriers. Each test passes such a buffer to a decoder and compares the fields or text that come
 * back. No device is opened and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "device/DeviceQueries.h"
#include "device/VendorCommands.h"

namespace {

// Values that would land past size are dropped, so a test can cut an answer short without changing
// its list: 16 values at offset 2 in 17 bytes lose just the last one.
std::vector<uint8_t> Buffer(std::initializer_list<int> head, std::size_t size, std::size_t at = 0) {
  std::vector<uint8_t> b(size, 0);
  std::size_t i = at;
  for (int v : head) {
    if (i < size) b[i] = static_cast<uint8_t>(v);
    ++i;
  }
  return b;
}

// Writes each unit low byte first, whatever the host's byte order. A unit is written only if both
// its bytes fit, so no half character is left at the end.
std::vector<uint8_t> Utf16(const std::u16string& s, std::size_t size, std::size_t at = 0) {
  std::vector<uint8_t> b(size, 0);
  for (std::size_t i = 0; i < s.size() && at + 2 * i + 1 < size; ++i) {
    b[at + 2 * i] = static_cast<uint8_t>(s[i]);
    b[at + 2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
  }
  return b;
}

TEST(DecodeDeviceParams, ReadsEveryFieldOnEachCarrier) {
  // Multi-byte values are little-endian: 60 EA 00 is 0x00EA60 = 60000, 06 7C 00 is 31750, FF 1F is
  // 8191 and D8 13 is 5080. The last three bytes differ so that a shifted index shows up.
  const std::initializer_list<int> params = {0x60, 0xEA, 0x00, 0x06, 0x7C, 0x00, 0xFF, 0x1F,
                                             0xD8, 0x13, 2,    8,    1,    0xA1, 0xA2, 0xA3};
  struct Case {
    Carrier carrier;
    std::vector<uint8_t> answer;
  };
  // The Bluetooth answer has the smallest size that holds everything: 2 leading bytes plus 16
  // parameter bytes make 18.
  const Case cases[] = {{Carrier::Hid, Buffer(params, 128)},
                        {Carrier::Usb, Buffer(params, 64, 2)},
                        {Carrier::Ble, Buffer(params, 18, 2)}};
  for (const Case& c : cases) {
    DeviceInfo info;
    ASSERT_TRUE(DecodeDeviceParams(c.answer, c.carrier, info));
    EXPECT_EQ(info.maxX, 60000u);
    EXPECT_EQ(info.maxY, 31750u);
    EXPECT_EQ(info.maxPressure, 8191);
    EXPECT_EQ(info.lpi, 5080);
    EXPECT_EQ(info.penButtonCount, 2);
    EXPECT_EQ(info.expressKeyCount, 8);
    EXPECT_EQ(info.softKeyCount, 1);
    EXPECT_EQ(info.paramByte13, 0xA1);
    EXPECT_EQ(info.paramByte15, 0xA3);
  }
  // A refused answer must leave the caller's values alone; the 7 set beforehand would reveal a
  // partial write.
  DeviceInfo untouched;
  untouched.maxX = 7;
  EXPECT_FALSE(DecodeDeviceParams(Buffer(params, 17, 2), Carrier::Ble, untouched));  // 17 bytes: too short
  EXPECT_EQ(untouched.maxX, 7u);
}

TEST(DecodeFirmwareStrings, FixedFieldsCutAtNul) {
  DeviceInfo info;
  // Fields sit at fixed character positions: 0 to 4, 6 to 9 and 11 to 16, with a separator between
  // them.
  ASSERT_TRUE(DecodeFirmwareStrings(Utf16(u"07OEM_K7ve_230512", 128), Carrier::Hid, info));
  EXPECT_EQ(info.oemCode, u"07OEM");
  EXPECT_EQ(info.rdCode, u"K7ve");
  EXPECT_EQ(info.firmwareDate, u"230512");

  // Ten characters: no firmware date.
  DeviceInfo shortOne;
  // The explicit length 10 is needed because the text holds a NUL, where a plain literal
  // conversion would stop. That NUL ends the first field after four characters, yet the second is
  // still read from position 6.
  ASSERT_TRUE(DecodeFirmwareStrings(Utf16(std::u16string(u"OX01\0_V1k2", 10), 64, 2), Carrier::Usb, shortOne));
  EXPECT_EQ(shortOne.oemCode, u"OX01");
  EXPECT_EQ(shortOne.rdCode, u"V1k2");
  EXPECT_EQ(shortOne.firmwareDate, u"");

  // Bluetooth: 8-bit characters from byte 2, at least 19 bytes.
  std::vector<uint8_t> ble = {0xCD, 0xC9};
  for (char c : std::string("07OEM_K7ve_230512")) ble.push_back(static_cast<uint8_t>(c));
  DeviceInfo viaBle;
  ASSERT_TRUE(DecodeFirmwareStrings(ble, Carrier::Ble, viaBle));
  EXPECT_EQ(viaBle.rdCode, u"K7ve");
  EXPECT_EQ(viaBle.firmwareDate, u"230512");
  // The full answer is 2 + 17 = 19 bytes, so 18 is the longest length that must be refused.
  ble.resize(18);
  EXPECT_FALSE(DecodeFirmwareStrings(ble, Carrier::Ble, viaBle));
}

TEST(DecodeSecondaryFirmwareDate, TwoDigitsPerByteAtLeast) {
  EXPECT_EQ(DecodeSecondaryFirmwareDate(Buffer({21, 3, 9}, 128), Carrier::Hid), u"210309");
  // Two digits are a minimum width, not a limit: 123 keeps all three digits, giving seven
  // characters.
  EXPECT_EQ(DecodeSecondaryFirmwareDate(Buffer({123, 3, 9}, 128), Carrier::Hid), u"1230309");
  EXPECT_EQ(DecodeSecondaryFirmwareDate(Buffer({26, 12, 31}, 128, 2), Carrier::Usb), u"261231");
}

TEST(DecodeBatteryLevel, RulesPerCarrier) {
  struct Case {
    Carrier carrier;
    std::vector<uint8_t> answer;
    bool ok;
    std::optional<int> level;
  };
  // The HID rows follow the lowest set bit in steps of an eighth, rounded down: 0x06 has bit 1
  // lowest, so 2/8 gives 25, and 0x10 gives 5/8, or 62. The USB rows with two bits set, 0x11 and
  // 0x03, give 0 instead. Bluetooth multiplies byte 3 by 25 and needs a non-zero byte 2; an answer
  // can be ok and still carry no level.
  const Case cases[] = {
      {Carrier::Hid, Buffer({0x00}, 128), true, 0},
      {Carrier::Hid, Buffer({0x01}, 128), true, 12},
      {Carrier::Hid, Buffer({0x06}, 128), true, 25},
      {Carrier::Hid, Buffer({0x10}, 128), true, 62},
      {Carrier::Hid, Buffer({0x80}, 128), true, 100},
      {Carrier::Hid, Buffer({0x03}, 128), true, 12},
      {Carrier::Usb, Buffer({0x10}, 64, 2), true, 62},
      {Carrier::Usb, Buffer({0x11}, 64, 2), true, 0},
      {Carrier::Usb, Buffer({0x03}, 64, 2), true, 0},
      {Carrier::Usb, Buffer({0x80}, 64, 2), true, 100},
      {Carrier::Ble, {0xCD, 0xD1, 4, 3}, true, 75},
      {Carrier::Ble, {0xCD, 0xD1, 4, 5}, true, std::nullopt},  // 125: kept as it was
      {Carrier::Ble, {0xCD, 0xD1, 0, 3}, false, std::nullopt},
      {Carrier::Ble, {0xCD, 0xD1}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const BatteryAnswer a = DecodeBatteryLevel(c.answer, c.carrier);
    EXPECT_EQ(a.ok, c.ok) << static_cast<int>(c.carrier) << " " << int(c.answer.size());
    EXPECT_EQ(a.level, c.level) << static_cast<int>(c.carrier) << " byte "
                                << int(c.answer[c.carrier == Carrier::Hid ? 0 : 2]);
  }
}

TEST(DecodeProductName, HidTextAndUsbDescriptor) {
  EXPECT_EQ(DecodeProductName(Utf16(u"Pen M", 128), Carrier::Hid), u"Pen M");
  std::vector<uint8_t> usb = Utf16(u"Pen M", 128, 2);
  // The descriptor's length byte counts bytes, not characters: 2 + 5 * 2 = 12. A length of 2
  // therefore means an empty name.
  usb[0] = 12;  // header + 5 characters
  usb[1] = 3;
  EXPECT_EQ(DecodeProductName(usb, Carrier::Usb), u"Pen M");
  usb[0] = 2;
  EXPECT_EQ(DecodeProductName(usb, Carrier::Usb), u"");
  std::vector<uint8_t> full(128, 'a');
  // The buffer must win over the claimed length: (128 - 2) / 2 = 63 characters.
  full[0] = 255;  // longer than the buffer: at most 63 characters
  EXPECT_EQ(DecodeProductName(full, Carrier::Usb).size(), 63u);
}

TEST(Decoders, AnswersOfAnyLengthAreSafe) {
  for (std::size_t size = 0; size <= 255; ++size) {
    // The fill has no zero byte, so no terminator can end a text early and only the length checks
    // bound the reads. Most results are ignored here, since the point is that every length from 0
    // to 255 gets through each decoder.
    std::vector<uint8_t> answer(size, 0xEE);
    for (const Carrier carrier : {Carrier::Hid, Carrier::Usb, Carrier::Ble}) {
      DeviceInfo info;
      DecodeDeviceParams(answer, carrier, info);
      DecodeFirmwareStrings(answer, carrier, info);
      DecodeSecondaryFirmwareDate(answer, carrier);
      DecodeBatteryLevel(answer, carrier);
      EXPECT_LE(DecodeProductName(answer, carrier).size(), 128u);
      EXPECT_LE(info.rdCode.size(), 4u);
    }
  }
}

TEST(VendorCommands, FeatureReportBytes) {
  // The command takes bytes 1 and 2 and the value bytes 4 to 7, both low byte first: 258 is
  // 0x0102, hence 02 01 00 00. The -1 below checks that the sign fills all four value bytes.
  EXPECT_EQ(BuildFeatureReport(0x0203, 258), (std::array<uint8_t, 8>{0x16, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(BuildFeatureReport(0x0101, -1), (std::array<uint8_t, 8>{0x16, 0x01, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(CalibrationCommand(0), 0x0101);
  EXPECT_EQ(CalibrationCommand(1), 0x0102);
  // An index outside the two known ones gives 0.
  EXPECT_EQ(CalibrationCommand(2), 0x0000);
}

TEST(VendorCommands, DumpLinesOfTenBytes) {
  std::vector<uint8_t> bytes(128);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const std::u16string dump = FormatDump(bytes);
  // Counting starts at 1 because breaks stand between lines, not after the last: 128 bytes make 12
  // full lines and one of 8, so 12 breaks and 13 lines.
  std::size_t lines = 1;
  for (std::size_t at = dump.find(u"\r\n"); at != std::u16string::npos; at = dump.find(u"\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 13u);
  EXPECT_TRUE(dump.starts_with(u"0x00    0x01    "));
  EXPECT_TRUE(dump.ends_with(u"0x7f    "));
  // The tenth byte keeps its trailing spaces before the break.
  EXPECT_NE(dump.find(u"0x09    \r\n0x0a    "), std::u16string::npos);
  EXPECT_EQ(FormatDump({}), u"");
  EXPECT_EQ(ResultText::SetFeatureFailed(32), u"HidD_SetFeature fail: Err=32");
  EXPECT_EQ(ResultText::GetStringFailed(19), u"HidD_GetIndexedString fail. Err:19");
  EXPECT_EQ(ResultText::ControlTransferFailed(5), u"WinUsb_ControlTransfer fail. Err:5");
}

}  // namespace
