#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/DeviceInfo.h"
#include "device/DeviceQueries.h"

// A capture of one tablet connection in the plain-text HID recording format
// that Linux HID tools share:
//
//   # comment                      (ours carry what the format has no place for)
//   D: 0                           device number
//   R: 26 06 0d ff 09 01 ...       report descriptor: its length, then the bytes
//   N: Virtual Pen Tablet M        name
//   P: usb-0000:00:14.0-1/input0   physical path
//   I: 3 256c 006d                 bus, vendor and product (hexadecimal)
//   E: 000001.250000 12 08 81 ...  one report: seconds.microseconds since the
//                                  start, its size in decimal, its bytes
//
// Times are microseconds since the recording started, at most
// kMaxRecordingSeconds: a reader refuses a later time with its line, so that
// a replay at the slowest speed stays within the clock's nanoseconds.
inline constexpr int64_t kMaxRecordingSeconds = 10'000'000;  // about 115 days
inline constexpr int64_t kMaxRecordingUs = kMaxRecordingSeconds * 1'000'000;

// The I: line's bus numbers (the kernel's).
namespace HidBus {
inline constexpr uint16_t kUsb = 3;
inline constexpr uint16_t kBluetooth = 5;
}  // namespace HidBus

// The vendor string requests whose raw answers a recording keeps.
inline constexpr int kRecordedStringIndexes[] = {StringIndex::kParameters, StringIndex::kIdentification,
                                                 StringIndex::kProductName, StringIndex::kBattery,
                                                 StringIndex::kSecondFirmwareDate};

// What a recording says about the tablet it was made from.
struct RecordingIdentity {
  // --- The format's own header lines.
  std::vector<uint8_t> reportDescriptor;  // R:
  std::string name;                       // N: (UTF-8)
  std::string phys;                       // P:
  bool hasIds = false;                    // an I: line was read (or is to be written)
  uint16_t bus = HidBus::kUsb;            // I:
  uint16_t vendorId = 0;
  uint16_t productId = 0;

  // --- Our comment lines; files of other tools have none of them.
  bool ours = false;  // the file says it is one of ours
  std::optional<Carrier> carrier;
  std::string programVersion;
  std::string started;  // UTC, e.g. "2026-12-15T10:07:44.120Z"
  std::string serial;   // the unit's serial number, empty when none was known
  // The raw answer to vendor string request n as the carrier delivered it
  // (over HID and USB the whole request buffer; over Bluetooth LE the whole
  // reply); nothing when the request failed.
  std::map<int, std::optional<std::vector<uint8_t>>> answers;
  // What the program decoded from them.
  std::optional<DeviceInfo> info;
  std::u16string productName;
  std::optional<int> battery;
  // The R: line describes the 12-byte report; the tablet's own descriptor
  // was not at hand.
  bool descriptorBuilt = false;

  bool operator==(const RecordingIdentity&) const = default;
};

// The reports of a recording, packed: their times, then every report's bytes
// one after the other. A recording of a million reports costs about 25 MB.
class RecordedReports {
 public:
  static constexpr std::size_t kMaxReportSize = 4096;

  // size: 1 to kMaxReportSize bytes.
  void Add(int64_t timeUs, const uint8_t* bytes, std::size_t size);
  std::size_t size() const { return m_times.size(); }
  bool empty() const { return m_times.empty(); }
  int64_t timeUs(std::size_t i) const { return m_times[i]; }
  std::span<const uint8_t> bytes(std::size_t i) const { return {m_bytes.data() + m_ends[i] - Length(i), Length(i)}; }
  void ShrinkToFit();

  bool operator==(const RecordedReports&) const = default;

 private:
  std::size_t Length(std::size_t i) const { return m_ends[i] - (i == 0 ? 0 : m_ends[i - 1]); }

  std::vector<int64_t> m_times;
  std::vector<std::size_t> m_ends;  // one past each report's last byte in m_bytes
  std::vector<uint8_t> m_bytes;
};

struct HidRecording {
  RecordingIdentity identity;
  RecordedReports reports;
  // How the connection ended (our files): the time and the reason, e.g.
  // "disconnected". Nothing when the file does not say.
  std::optional<int64_t> endedUs;
  std::string endReason;
  // Reports the recorder could not keep (the disk fell behind), as the file
  // says.
  uint64_t lostReports = 0;
  // Reports of further devices in the file (only the first is kept).
  uint64_t otherDeviceReports = 0;

  bool operator==(const HidRecording&) const = default;
};

// Carrier names as the recording's comment lines write them.
const char* CarrierName(Carrier carrier);
std::optional<Carrier> CarrierFromName(std::string_view name);
