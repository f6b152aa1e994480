/*
 * Packs report bytes end to end in one buffer and maps carriers to and from the names used in
 * recordings.
 */
#include "record/HidRecording.h"

#include <algorithm>

void RecordedReports::Add(int64_t timeUs, const uint8_t* bytes, std::size_t size) {
  size = std::min(size, kMaxReportSize);
  m_times.push_back(timeUs);
  m_bytes.insert(m_bytes.end(), bytes, bytes + size);
  // Reports of 12 and 8 bytes give ends 12 and 20, so the second one starts at 20 - 8 = 12.
  m_ends.push_back(m_bytes.size());
}

void RecordedReports::ShrinkToFit() {
  m_times.shrink_to_fit();
  m_ends.shrink_to_fit();
  m_bytes.shrink_to_fit();
}

const char* CarrierName(Carrier carrier) {
  switch (carrier) {
    case Carrier::Hid:
      return "hid";
    case Carrier::Usb:
      return "usb";
    case Carrier::Ble:
      return "ble";
  }
  return "hid";
}

std::optional<Carrier> CarrierFromName(std::string_view name) {
  for (const Carrier c : {Carrier::Hid, Carrier::Usb, Carrier::Ble}) {
    if (name == CarrierName(c)) {
      return c;
    }
  }
  return std::nullopt;
}
