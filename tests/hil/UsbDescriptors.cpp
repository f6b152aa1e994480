/*
 * Turns a virtual tablet model into the descriptor bytes a USB host reads when it enumerates a
 * device. The interfaces are first sorted by number; one pass over them then writes the
 * configuration body, hands out endpoint addresses and stores the report descriptors. The choice
 * of the reporting endpoint reads the endpoint map that this pass fills, and the configuration
 * header needs the finished body's length, so both have to come after it.
 */
#include "hil/UsbDescriptors.h"

#include <algorithm>
#include <initializer_list>

#include "device/HidReportItems.h"

namespace {

constexpr std::size_t kMaxPacketSize = 64;  // of every interrupt IN endpoint: full speed's largest

// Low byte first, as USB and HID expect: 0x0316 becomes 16 03. The USB/IP helpers write numbers
// the other way round.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  for (const uint8_t b : bytes) out.push_back(b);
}

bool IsVendorCollection(const VirtualModel::Collection& c) {
  return c.usagePage == kVendorUsagePage && c.usage == kVendorUsage;
}

}  // namespace

std::vector<uint8_t> BuildReportDescriptor(const VirtualModel::HidInterface& hid) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < hid.collections.size(); ++i) {
    const VirtualModel::Collection& c = hid.collections[i];
    out.push_back(0x06);  // Usage Page, two bytes
    Put16(out, c.usagePage);
    // The low two bits of an item's prefix give its data size, so a usage above 0xFF needs prefix
    // 0x0A and two bytes: 0x0100 gives 0A 00 01, while 0x02 gives 09 02.
    if (c.usage > 0xFF) {
      out.push_back(0x0A);
      Put16(out, c.usage);
    } else {
      out.push_back(0x09);
      out.push_back(static_cast<uint8_t>(c.usage));
    }
    out.push_back(0xA1);  // Collection (Application)
    out.push_back(0x01);
    // Position is tested before the usage page, so a vendor collection in one of interface 0's
    // first two places still gets the pen or command reports.
    if (hid.number == 0 && i == 0) {
      AppendInputReportItems(out, ReportId::kPen);
      AppendInputReportItems(out, ReportId::kPenWide);
    } else if (hid.number == 0 && i == 1) {
      AppendFeatureReportItems(out, FeatureReport::kId, FeatureReport::kSize - 1);
    } else if (IsVendorCollection(c)) {
      AppendInputReportItems(out, ReportId::kVendorKeys);
    } else {
      AppendInputReportItems(out, static_cast<uint8_t>(0x20 + i));
    }
    out.push_back(0xC0);  // End Collection
  }
  return out;
}

UsbDescriptors BuildUsbDescriptors(const VirtualModel& model) {
  UsbDescriptors d;
  const UsbDeviceDescriptor::Bytes device = model.deviceDescriptor().Encode();
  d.device.assign(device.begin(), device.end());

  // Interfaces in number order: (number, HID interface or null).
  std::vector<std::pair<int, const VirtualModel::HidInterface*>> interfaces;
  for (const VirtualModel::HidInterface& hid : model.hid) interfaces.emplace_back(hid.number, &hid);
  for (const int number : model.usb) interfaces.emplace_back(number, nullptr);
  // Endpoint addresses are handed out in this order. The stable sort keeps a HID interface ahead
  // of a vendor one with the same number.
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<uint8_t> body;
  uint8_t endpoint = 0x81;
  for (const auto& [number, hid] : interfaces) {
    const bool withEndpoint = hid != nullptr || model.usbPipe;
    Append(body, {9, 0x04, static_cast<uint8_t>(number), 0, static_cast<uint8_t>(withEndpoint ? 1 : 0),
                  static_cast<uint8_t>(hid != nullptr ? 0x03 : 0xFF), 0, 0, 0});
    if (hid != nullptr) {
      std::vector<uint8_t> report = BuildReportDescriptor(*hid);
      Append(body, {9, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22});
      // The size has to be read before the move below gives the vector away.
      Put16(body, static_cast<uint16_t>(report.size()));
      d.reportDescriptors[number] = std::move(report);
    }
    if (withEndpoint) {
      Append(body, {7, 0x05, endpoint, 0x03});  // interrupt IN
      Put16(body, static_cast<uint16_t>(kMaxPacketSize));
      body.push_back(1);  // bInterval: 1 ms
      d.inEndpoints[number] = endpoint;
      d.inEndpointSizes[endpoint] = kMaxPacketSize;
      // Advances only when an interface took an endpoint, so the addresses have no gaps.
      ++endpoint;
    }
  }
  // The reports come from where the program looks first: HID interface 0,
  // else a HID interface with a vendor-page collection, else a vendor
  // interface.
  const auto reportsFrom = [&](auto&& carries, uint8_t id) {
    for (const auto& [number, hid] : interfaces) {
      // Zero means undecided, as addresses start at 0x81. The first match thus blocks later
      // interfaces and later calls, which makes the order of the three calls below their priority.
      if (d.reportEndpoint == 0 && d.inEndpoints.contains(number) && carries(number, hid)) {
        d.reportEndpoint = d.inEndpoints[number];
        d.reportId = id;
      }
    }
  };
  reportsFrom([](int number, const VirtualModel::HidInterface* hid) { return hid != nullptr && number == 0; },
              ReportId::kPenWide);
  reportsFrom(
      [](int, const VirtualModel::HidInterface* hid) {
        return hid != nullptr && std::any_of(hid->collections.begin(), hid->collections.end(), IsVendorCollection);
      },
      ReportId::kVendorKeys);
  reportsFrom([](int, const VirtualModel::HidInterface* hid) { return hid == nullptr; }, ReportId::kPenWide);
  Append(d.configuration, {9, 0x02});
  // The total counts this 9-byte header too. A HID interface adds 9 + 9 + 7 = 25 bytes, so a
  // single one gives 34.
  Put16(d.configuration, static_cast<uint16_t>(9 + body.size()));
  Append(d.configuration, {static_cast<uint8_t>(interfaces.size()), 1, 0, 0x80, 50});  // bus powered, 100 mA
  d.configuration.insert(d.configuration.end(), body.begin(), body.end());
  return d;
}

std::vector<uint8_t> StringDescriptor(const std::vector<uint8_t>& payload) {
  // Two header bytes plus 253 make 255, the most the length byte can hold. An empty payload leaves
  // just the header.
  const std::size_t n = std::min<std::size_t>(payload.size(), 253);
  std::vector<uint8_t> out(n + 2);
  out[0] = static_cast<uint8_t>(n + 2);
  out[1] = UsbRequest::kStringDescriptor;
  std::copy_n(payload.begin(), n, out.begin() + 2);
  return out;
}
