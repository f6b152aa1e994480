/*
 * Builds the bytes of vendor requests and the UTF-16 texts for dumps and failures. The texts are
 * printed into narrow stack buffers first and then widened; nothing is kept between calls.
 */
#include "device/VendorCommands.h"

#include <cstdarg>
#include <cstdio>

#include "device/TabletProtocol.h"

namespace {

// Each char becomes one UTF-16 unit, which is right only for ASCII, as the formats used here
// produce.
std::u16string Widen(const char* text) {
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The attribute lets the compiler check arguments against the format. Text beyond 95 characters is
// cut.
__attribute__((format(printf, 1, 2))) std::u16string Format(const char* format, ...) {
  char text[96];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return Widen(text);
}

}  // namespace

UsbSetup StringDescriptorRequest(uint16_t index) {
  return UsbSetup{UsbRequest::kStandardDeviceIn, UsbRequest::kGetDescriptor, UsbRequest::StringDescriptorValue(index),
                  UsbRequest::kLanguageEnglishUs};
}

std::array<uint8_t, 8> BuildFeatureReport(uint16_t command, int32_t value) {
  // Shifting the unsigned copy gives the two's complement bytes: -2 goes out as FE FF FF FF.
  const auto v = static_cast<uint32_t>(value);
  static_assert(FeatureReport::kSize == 8);
  return {FeatureReport::kId,
          static_cast<uint8_t>(command & 0xFF),
          static_cast<uint8_t>(command >> 8),
          0x00,
          static_cast<uint8_t>(v & 0xFF),
          static_cast<uint8_t>((v >> 8) & 0xFF),
          static_cast<uint8_t>((v >> 16) & 0xFF),
          static_cast<uint8_t>((v >> 24) & 0xFF)};
}

uint16_t CalibrationCommand(int axis) {
  switch (axis) {
    case 0:
      return FeatureCommand::kCalibrationX;
    case 1:
      return FeatureCommand::kCalibrationY;
    default:
      return 0x0000;
  }
}

std::u16string FormatDump(std::span<const uint8_t> bytes) {
  std::u16string dump;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char cell[16];
    std::snprintf(cell, sizeof cell, "0x%02x    ", bytes[i]);
    dump += Widen(cell);
    // Counting from one puts the break after byte 10; the second test drops it at the end, so 20
    // bytes get one break.
    if ((i + 1) % 10 == 0 && i + 1 < bytes.size()) {
      dump += u"\r\n";
    }
  }
  return dump;
}

namespace ResultText {
std::u16string SetFeatureFailed(int error) {
  return Format("HidD_SetFeature fail: Err=%ld", static_cast<long>(error));
}
std::u16string GetStringFailed(int error) {
  return Format("HidD_GetIndexedString fail. Err:%ld", static_cast<long>(error));
}
std::u16string ControlTransferFailed(int error) {
  return Format("WinUsb_ControlTransfer fail. Err:%ld", static_cast<long>(error));
}
}  // namespace ResultText
