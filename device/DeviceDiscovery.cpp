#include "device/DeviceDiscovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

bool MatchesPathPattern(const std::u16string& path, const VendorIdSet& vendorIds, std::u16string_view suffix) {
  const std::u16string lower = Lower(path);
  for (const uint16_t vendorId : vendorIds) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "vid_%04x&pid_", vendorId);
    const std::u16string widePrefix(prefix, prefix + 13);
    const auto at = lower.find(widePrefix);
    if (at == std::u16string::npos) {
      continue;
    }
    const auto rest = at + widePrefix.size() + 4;
    if (rest <= lower.size() && std::u16string_view(lower).substr(rest).starts_with(suffix)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool MatchesInterface0(const std::u16string& path, const VendorIdSet& vendorIds) {
  return MatchesPathPattern(path, vendorIds, u"&mi_00");
}

bool MatchesCommandCollection(const std::u16string& path, const VendorIdSet& vendorIds) {
  return MatchesPathPattern(path, vendorIds, u"&mi_00&col02");
}

int DeviceDiscovery::TryOpen(const std::string& osPath) {
  std::unique_ptr<IHidDevice> device;
  const int error = m_hid.Open(osPath, IHidBackend::Access::ReadWrite, &device);
  return error != 0 || device != nullptr ? error : ENODEV;
}

int DeviceDiscovery::TryOpenUsb(const std::string& osId) {
  std::unique_ptr<IUsbDevice> device;
  const int error = m_usb.Open(osId, &device);
  return error != 0 || device != nullptr ? error : ENODEV;
}

std::vector<DeviceCandidate> DeviceDiscovery::FindHidCandidates(const VendorIdSet& vendorIds,
                                                                std::vector<RefusedNode>* refused) {
  std::vector<DeviceCandidate> candidates;
  m_lastEnumeration = m_hid.Enumerate();
  for (const HidCollectionInfo& info : m_lastEnumeration) {
    // Attributes are read from an opened interface; one that cannot be
    // opened for reading and writing is skipped (and noted when it would
    // have matched).
    if (const int error = TryOpen(info.osPath); error != 0) {
      const bool matches = std::any_of(vendorIds.begin(), vendorIds.end(), [&info](uint16_t vendorId) {
        return MatchesPathPattern(info.identity, {vendorId}, u"&mi_00") ||
               (info.vendorId == vendorId && info.usagePage == kVendorUsagePage && info.usage == 0);
      });
      const bool noted = refused != nullptr && std::any_of(refused->begin(), refused->end(),
                                                           [&info](const auto& r) { return r.node == info.osPath; });
      if (matches && refused != nullptr && !noted) {
        refused->push_back({info.identity, info.osPath, error});
      }
      continue;
    }
    for (const uint16_t vendorId : vendorIds) {
      DeviceCandidate candidate{info.identity,  info.osPath,      vendorId,
                                info.productId, ReportKind::kPen, info.serialNumber};
      if (MatchesPathPattern(info.identity, {vendorId}, u"&mi_00")) {
        candidates.push_back(candidate);
      } else if (info.vendorId == vendorId && info.usagePage == kVendorUsagePage && info.usage == kVendorUsage &&
                 ReadHidCaps(candidate)) {
        candidate.reportKind = ReportKind::kVendorKeys;
        candidates.push_back(candidate);
      }
    }
  }
  return candidates;
}

std::optional<HidCaps> DeviceDiscovery::ReadHidCaps(const DeviceCandidate& candidate) {
  if (TryOpen(candidate.osPath) != 0) {
    return std::nullopt;
  }
  for (const HidCollectionInfo& info : m_lastEnumeration) {
    if (info.identity == candidate.path) {
      return HidCaps{info.vendorId, info.productId, info.usagePage, info.usage};
    }
  }
  return std::nullopt;
}

bool DeviceDiscovery::MatchesVendorPage(const DeviceCandidate& candidate, const VendorIdSet& vendorIds) {
  const auto caps = ReadHidCaps(candidate);
  return caps && vendorIds.contains(caps->vendorId) && caps->usagePage == kVendorUsagePage &&
         caps->usage == kVendorUsage;
}

std::vector<DeviceCandidate> DeviceDiscovery::FindUsbCandidates(const VendorIdSet& vendorIds,
                                                                std::vector<RefusedNode>* refused) {
  std::vector<DeviceCandidate> candidates;
  for (const UsbInterfaceInfo& info : m_usb.Enumerate()) {
    const UsbDeviceDescriptor d = UsbDeviceDescriptor::Decode(info.deviceDescriptor);
    if (!vendorIds.contains(d.idVendor)) {
      // The system hands out the descriptor without opening the device;
      // opening and claiming another maker's interface would disturb it.
      continue;
    }
    // An interface that cannot be opened and claimed (another program holds
    // it) is no candidate, or every connection attempt would stop at it and
    // never reach a tablet after it.
    if (const int error = TryOpenUsb(info.osId); error != 0) {
      const bool noted = refused != nullptr && std::any_of(refused->begin(), refused->end(),
                                                           [&info](const auto& r) { return r.node == info.osId; });
      if (refused != nullptr && !noted && MatchesInterface0(info.identity, vendorIds)) {
        refused->push_back({info.identity, info.osId, error});
      }
      continue;
    }
    candidates.push_back(
        DeviceCandidate{info.identity, info.osId, d.idVendor, d.idProduct, ReportKind::kPen, info.serialNumber});
  }
  return candidates;
}

std::vector<DeviceCandidate> DeviceDiscovery::FindBleHidInterfaces() {
  std::vector<DeviceCandidate> candidates;
  for (const HidCollectionInfo& info : m_hid.Enumerate()) {
    if (info.bluetooth && info.vendorId == kTabletVendorId) {
      candidates.push_back(
          DeviceCandidate{info.identity, info.osPath, info.vendorId, info.productId, ReportKind::kPen});
    }
  }
  return candidates;
}
