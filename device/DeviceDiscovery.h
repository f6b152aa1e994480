#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/ConnectionStatus.h"
#include "device/IHidBackend.h"
#include "device/IUsbBackend.h"
#include "device/TabletProtocol.h"

// The accepted USB vendor ids, always walked in ascending order.
using VendorIdSet = std::set<uint16_t>;

// One interface that may be the tablet.
struct DeviceCandidate {
  std::u16string path;  // identity text, as enumerated (case unchanged)
  std::string osPath;   // what the backend opens
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  // 0: found by its interface-0 path (reports with ids 7 and 8);
  // 1: found by its vendor collection (reports with id 0x80).
  uint32_t reportKind = 0;
  std::string serialNumber{};  // the USB device's own serial number; empty when none is known
};

// HID attributes and top-level usage of one collection.
struct HidCaps {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t usagePage = 0;
  uint16_t usage = 0;
};

// Finding the tablet among the present interfaces. Every search is
// synchronous, keeps no state between calls and never talks the tablet's
// vendor protocol; interfaces that cannot be opened or read are skipped.
class DeviceDiscovery {
 public:
  DeviceDiscovery(IHidBackend& hid, IUsbBackend& usb) : m_hid(hid), m_usb(usb) {}

  // HID collections whose path names interface 0 of an accepted vendor
  // (kind 0) or whose vendor is accepted and top-level usage is the vendor
  // page 0xFFF0, usage 0 (kind 1), in enumeration order. Such a collection
  // whose node cannot be opened is no candidate; with `refused`, its node is
  // added there (once per node).
  std::vector<DeviceCandidate> FindHidCandidates(const VendorIdSet& vendorIds,
                                                 std::vector<RefusedNode>* refused = nullptr);
  // Vendor USB interfaces whose device descriptor has an accepted idVendor
  // and that can be opened and claimed, in enumeration order. With
  // `refused`, an interface 0 that cannot be is added there (once per node).
  std::vector<DeviceCandidate> FindUsbCandidates(const VendorIdSet& vendorIds,
                                                 std::vector<RefusedNode>* refused = nullptr);
  // HID collections on the Bluetooth bus of the tablet's vendor.
  std::vector<DeviceCandidate> FindBleHidInterfaces();

  // Attributes and caps of the collection with that identity, when it is
  // present and can be opened.
  std::optional<HidCaps> ReadHidCaps(const DeviceCandidate& candidate);
  bool MatchesVendorPage(const DeviceCandidate& candidate, const VendorIdSet& vendorIds);

 private:
  // 0 when the node opens, else the system's error number.
  int TryOpen(const std::string& osPath);
  // The same for a vendor USB interface: opened, claimed and released again.
  int TryOpenUsb(const std::string& osId);

  IHidBackend& m_hid;
  IUsbBackend& m_usb;
  std::vector<HidCollectionInfo> m_lastEnumeration;  // for ReadHidCaps within one attempt
};

// Path tests. The path is lower-cased; for each accepted vendor in ascending
// order the first "vid_%04x&pid_" is found, the four product-id characters
// after it skipped, and the rest must begin with the suffix.
bool MatchesInterface0(const std::u16string& path, const VendorIdSet& vendorIds);         // "&mi_00"
bool MatchesCommandCollection(const std::u16string& path, const VendorIdSet& vendorIds);  // "&mi_00&col02"
