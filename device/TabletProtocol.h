#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The numbers the tablet and the program agree on, named once: the device
// layer, the decoders, the virtual tablet, the trace and the USB/IP server
// all take them from here. Tests keep writing the wire bytes literally, so a
// wrong number here shows as a failing test.

// The tablet maker's USB vendor id, accepted always.
inline constexpr uint16_t kTabletVendorId = 0x256C;

// Vendor strings: the tablet answers a request for string n (a HID indexed
// string, or string descriptor n on the vendor USB interface) with
// information about itself. Over Bluetooth LE the same number, in one byte,
// is the command code (see Ble below).
namespace StringIndex {
inline constexpr int kParameters = 200;          // ranges, pressure, resolution, button counts
inline constexpr int kIdentification = 201;      // OEM code, R&D code, firmware date
inline constexpr int kProductName = 202;         // UTF-16 text
inline constexpr int kCloseRequest = 205;        // asked when a connection ends; the answer is ignored
inline constexpr int kBattery = 209;             // battery level
inline constexpr int kSecondFirmwareDate = 223;  // the second firmware's date
}  // namespace StringIndex

// Standard USB control requests as the vendor interface and the USB/IP
// server use them.
namespace UsbRequest {
inline constexpr uint8_t kStandardDeviceIn = 0x80;  // bmRequestType: device to host, standard, device
inline constexpr uint8_t kGetDescriptor = 0x06;
inline constexpr uint8_t kDeviceDescriptor = 0x01;  // descriptor types (wValue's high byte)
inline constexpr uint8_t kConfigurationDescriptor = 0x02;
inline constexpr uint8_t kStringDescriptor = 0x03;
inline constexpr uint16_t kLanguageEnglishUs = 0x0409;  // wIndex of the vendor string requests
// wValue of GET_DESCRIPTOR for string descriptor n (only its low byte counts).
constexpr uint16_t StringDescriptorValue(uint16_t index) {
  return static_cast<uint16_t>((kStringDescriptor << 8) | (index & 0xFF));
}
}  // namespace UsbRequest

// The vendor command feature report: id 0x16, command (16-bit little
// endian), 0, value (32-bit little endian, two's complement); 8 bytes with
// the id. It travels on the command collection (col02 of interface 0).
namespace FeatureReport {
inline constexpr uint8_t kId = 0x16;
inline constexpr std::size_t kSize = 8;
}  // namespace FeatureReport
namespace FeatureCommand {
inline constexpr uint16_t kCalibrationX = 0x0101;  // value: the X offset
inline constexpr uint16_t kCalibrationY = 0x0102;  // value: the Y offset
}  // namespace FeatureCommand

// Input reports. The program reads 12 bytes at a time; byte 0 is the id.
inline constexpr std::size_t kReportLength = 12;
namespace ReportId {
inline constexpr uint8_t kPen = 7;            // pen and controls, 16-bit coordinates
inline constexpr uint8_t kPenWide = 8;        // pen and controls, 24-bit coordinates and tilt
inline constexpr uint8_t kVendorKeys = 0x80;  // key bit map of vendor-collection devices
}  // namespace ReportId

// Which reports a connection delivers (DeviceInfo::reportKind).
namespace ReportKind {
inline constexpr uint32_t kPen = 0;         // ids 7 and 8: found by interface 0, and Bluetooth LE
inline constexpr uint32_t kVendorKeys = 1;  // id 0x80: found by the vendor collection
}  // namespace ReportKind

// Byte 1 of a report with id 7 or 8: what it carries.
namespace ReportType {
inline constexpr uint8_t kExpressKeys = 0xE0;
inline constexpr uint8_t kGesture = 0xE1;
inline constexpr uint8_t kExpressKeysAlt = 0xE2;
inline constexpr uint8_t kSlider = 0xF0;
inline constexpr uint8_t kRotary = 0xF1;
inline constexpr uint8_t kTouch = 0x90;
// A pen report: status 0x8 (in range) or 0xC in the high nibble, the
// button bits in the low one.
constexpr bool IsPen(uint8_t type) {
  return (type & 0xF0) == 0x80 || (type & 0xF0) == 0xC0;
}
}  // namespace ReportType
namespace PenBits {
inline constexpr uint8_t kTip = 0x01;
inline constexpr uint8_t kLowerButton = 0x02;
inline constexpr uint8_t kUpperButton = 0x04;
inline constexpr uint8_t kInRange = 0x80;
}  // namespace PenBits

// The HID collection on the vendor page that carries key reports 0x80.
inline constexpr uint16_t kVendorUsagePage = 0xFFF0;
inline constexpr uint16_t kVendorUsage = 0x0000;

// Bluetooth LE: the vendor GATT service, its characteristics and frames.
namespace Ble {
inline constexpr uint16_t kServiceUuid = 0xFFE0;
inline constexpr uint16_t kPenDataUuid = 0xFFE1;  // notifies pen data
inline constexpr uint16_t kCommandUuid = 0xFFE2;  // takes command frames, notifies replies
// A command frame: CD <code> 00 00 00 00 00 00. A reply: CD <code> then the
// payload.
inline constexpr uint8_t kFrameStart = 0xCD;
inline constexpr std::size_t kCommandFrameSize = 8;
inline constexpr std::size_t kReplyHeaderSize = 2;
// Command codes: the vendor string's index in one byte.
inline constexpr uint8_t kParameters = StringIndex::kParameters;
inline constexpr uint8_t kIdentification = StringIndex::kIdentification;
inline constexpr uint8_t kBattery = StringIndex::kBattery;
inline constexpr uint8_t kClose = StringIndex::kCloseRequest;
static_assert(kParameters == 0xC8 && kIdentification == 0xC9 && kBattery == 0xD1 && kClose == 0xCD);
// A pen-data notification: 14 bytes, the tablet's frame byte, then the 12
// bytes of a pen report with id 8; the host takes bytes 2 to 12 as report
// bytes 1 to 11 and writes the id itself. A 14-byte notification whose
// byte 2 is the battery code is not a pen report.
inline constexpr std::size_t kPenNotificationSize = 14;
inline constexpr uint8_t kPenFrameStart = 0x55;
inline constexpr uint8_t kPenReportId = ReportId::kPenWide;
}  // namespace Ble

// One pen report (id 7 or 8) with the given fields: buttonBits takes the
// lower and upper button bits, the tip bit follows the pressure. An id-8
// report carries the coordinates' third bytes; tilt stays 0.
std::vector<uint8_t> PenReportBytes(int reportId, int buttonBits, int x, int y, int pressure);
