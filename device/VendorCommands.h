#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "device/IUsbBackend.h"

// Answer buffers of vendor string requests: 128 bytes, 64 for the vendor USB
// interface's short answers.
inline constexpr std::size_t kStringBufferSize = 128;
inline constexpr std::size_t kUsbShortAnswerSize = 64;

// The control transfer that asks the vendor USB interface for vendor string
// `index`: GET_DESCRIPTOR of string descriptor (index & 0xFF), language 0x0409.
UsbSetup StringDescriptorRequest(uint16_t index);

// The vendor command feature report: id 0x16, command (little endian), 0,
// value (32-bit little endian, two's complement).
std::array<uint8_t, 8> BuildFeatureReport(uint16_t command, int32_t value);

// Calibration commands: 0x0101 carries the X offset (axis 0), 0x0102 the Y
// offset (axis 1); any other axis gives command 0.
uint16_t CalibrationCommand(int axis);

// A hex dump: each byte as "0x%02x    ", with "\r\n" after every tenth byte
// and nothing after the last.
std::u16string FormatDump(std::span<const uint8_t> bytes);

// Result texts of the operator's device operations.
namespace ResultText {
inline const std::u16string kSuccess = u"SUCCESS";
inline const std::u16string kInvalidHandle = u"INVALID_HANDLE_VALUE";
std::u16string SetFeatureFailed(int error);       // "HidD_SetFeature fail: Err=%ld"
std::u16string GetStringFailed(int error);        // "HidD_GetIndexedString fail. Err:%ld"
std::u16string ControlTransferFailed(int error);  // "WinUsb_ControlTransfer fail. Err:%ld"
}  // namespace ResultText
