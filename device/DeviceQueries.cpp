/*
 * Turns the tablet's raw answers into DeviceInfo fields, texts and a battery level. Most decoders
 * read through P, which skips the carrier's header and gives 0 past the end, so a short answer
 * yields zeros or shorter text instead of an out-of-range read. Only some Bluetooth LE answers are
 * refused for their length. The functions keep no state between calls.
 */
#include "device/DeviceQueries.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace {

std::size_t PayloadStart(Carrier carrier) {
  return carrier == Carrier::Hid ? 0 : 2;
}

// Payload byte i, 0 beyond the answer.
uint8_t P(std::span<const uint8_t> answer, Carrier carrier, std::size_t i) {
  const std::size_t at = PayloadStart(carrier) + i;
  return at < answer.size() ? answer[at] : 0;
}

// UTF-16 little-endian units [first, first + count) of the payload, cut at
// the first NUL.
std::u16string Units(std::span<const uint8_t> answer, Carrier carrier, std::size_t first, std::size_t count) {
  std::u16string text;
  for (std::size_t u = first; u < first + count; ++u) {
    // Low byte first: unit 6 is built from payload bytes 12 and 13.
    const auto unit = static_cast<char16_t>(P(answer, carrier, 2 * u) | (P(answer, carrier, 2 * u + 1) << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// 8-bit characters [first, first + count) of the payload, cut at the first
// NUL. The tablet writes ASCII; other bytes are taken as Latin-1.
std::u16string Chars(std::span<const uint8_t> answer, Carrier carrier, std::size_t first, std::size_t count) {
  std::u16string text;
  for (std::size_t i = first; i < first + count; ++i) {
    const uint8_t c = P(answer, carrier, i);
    if (c == 0) break;
    text.push_back(static_cast<char16_t>(c));
  }
  return text;
}

}  // namespace

bool DecodeDeviceParams(std::span<const uint8_t> a, Carrier c, DeviceInfo& info) {
  // 18 is the two header bytes plus payload bytes 0 to 15, the last one read below.
  if (c == Carrier::Ble && a.size() < 18) {
    return false;
  }
  // 24 bits, low byte first: 0x10, 0x27, 0x01 give 0x012710, which is 75536.
  info.maxX = P(a, c, 0) | (P(a, c, 1) << 8) | (static_cast<uint32_t>(P(a, c, 2)) << 16);
  info.maxY = P(a, c, 3) | (P(a, c, 4) << 8) | (static_cast<uint32_t>(P(a, c, 5)) << 16);
  info.maxPressure = static_cast<uint16_t>(P(a, c, 6) | (P(a, c, 7) << 8));
  info.lpi = static_cast<uint16_t>(P(a, c, 8) | (P(a, c, 9) << 8));
  info.penButtonCount = P(a, c, 10);
  info.expressKeyCount = P(a, c, 11);
  info.softKeyCount = P(a, c, 12);
  info.paramByte13 = P(a, c, 13);
  info.paramByte14 = P(a, c, 14);
  info.paramByte15 = P(a, c, 15);
  return true;
}

bool DecodeFirmwareStrings(std::span<const uint8_t> a, Carrier c, DeviceInfo& info) {
  if (c == Carrier::Ble) {
    // Two header bytes plus 17 characters, since the date ends at position 16. Positions 5 and 10
    // lie between the fields and are not read.
    if (a.size() < 19) {
      return false;
    }
    info.oemCode = Chars(a, c, 0, 5);
    info.rdCode = Chars(a, c, 6, 4);
    info.firmwareDate = Chars(a, c, 11, 6);
    return true;
  }
  info.oemCode = Units(a, c, 0, 5);
  info.rdCode = Units(a, c, 6, 4);
  info.firmwareDate = Units(a, c, 11, 6);
  return true;
}

std::u16string DecodeSecondaryFirmwareDate(std::span<const uint8_t> a, Carrier c) {
  // Each byte prints as two or three digits, so at most nine characters and the NUL are needed.
  // Bytes 23, 5, 9 give "230509".
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", P(a, c, 0), P(a, c, 1), P(a, c, 2));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

BatteryAnswer DecodeBatteryLevel(std::span<const uint8_t> a, Carrier c) {
  const uint8_t b = P(a, c, 0);
  switch (c) {
    case Carrier::Hid: {
      // The lowest set bit gives the level in eighths: 0x08 is bit 3, so n is 4 and the level 50.
      // Higher bits are ignored, so 0x0C gives 3 and 37.
      const int n = b == 0 ? 0 : 1 + std::countr_zero(b);
      return {true, n * 100 / 8};
    }
    case Carrier::Usb: {
      // Unlike over HID, exactly one bit must be set; 0x0C counts as 0 here.
      const int n = std::has_single_bit(b) ? 1 + std::countr_zero(b) : 0;
      return {true, n * 100 / 8};
    }
    case Carrier::Ble: {
      const uint8_t full = b;
      const uint8_t now = P(a, c, 1);
      // Checked before the division, which a zero full value would break. With full 200 and now
      // 150 the level is 75.
      if (a.size() < 3 || full == 0) {
        return {};
      }
      const int level = now * 100 / full;
      return {true, level <= 100 ? std::optional<int>(level) : std::nullopt};
    }
  }
  return {};
}

std::u16string DecodeProductName(std::span<const uint8_t> a, Carrier c) {
  if (c == Carrier::Usb) {
    // Byte 0 is the length including the two leading bytes, as in a USB string descriptor: 10
    // means four characters, from byte 2 on. The end is also held to the answer's size and 128.
    const std::size_t length = a.empty() ? 0 : a[0];
    const std::size_t end = std::min<std::size_t>({length, a.size(), 128});
    std::u16string name;
    // Needs both bytes of a unit, so an odd last byte is dropped. A NUL does not end the name
    // here.
    for (std::size_t i = 2; i + 1 < end; i += 2) {
      name.push_back(static_cast<char16_t>(a[i] | (a[i + 1] << 8)));
    }
    return name;
  }
  // The answer of a 128-byte request buffer, NUL-terminated UTF-16.
  return Units(a, c, 0, std::min<std::size_t>(a.size(), 128) / 2);
}
