#include <gtest/gtest.h>

#include <cerrno>

#include "device/DeviceDiscovery.h"
#include "device/HidReportDescriptor.h"
#include "device/InterfaceIdentity.h"
#include "device/UsbDeviceDescriptor.h"

namespace {

TEST(PathTests, MatchInterfaceZeroAndTheCommandCollection) {
  struct Case {
    const char16_t* path;
    VendorIdSet vendors;
    bool interface0;
    bool command;
  };
  const Case cases[] = {
      {u"hid#vid_256c&pid_006d&mi_00&col01#7&1", {0x256C}, true, false},
      {u"hid#vid_256c&pid_006d&mi_00&col02#7&2", {0x256C}, true, true},
      {u"HID#VID_256C&PID_006D&MI_00&COL02#7&2", {0x256C}, true, true},  // capitals
      {u"hid#vid_256c&pid_006d&mi_01#7&3", {0x256C}, false, false},
      {u"hid#vid_1234&pid_006d&mi_00#7&4", {0x256C}, false, false},
      {u"hid#vid_1234&pid_006d&mi_00#7&4", {0x1234, 0x256C}, true, false},
      {u"usb#vid_256c&pid_0070&mi_00#usb1-2", {0x256C}, true, false},
      {u"hid#vid_256c&pid_006d", {0x256C}, false, false},  // ends after the product id
      {u"hid#vid_256c&pid_006d&mi_00", {}, false, false},  // no vendor accepted
      // Only the first occurrence of the prefix is examined.
      {u"x#vid_256c&pid_0001&mi_01#vid_256c&pid_0002&mi_00", {0x256C}, false, false},
  };
  for (const Case& c : cases) {
    const std::u16string path(c.path);
    EXPECT_EQ(MatchesInterface0(path, c.vendors), c.interface0) << std::string(path.begin(), path.end());
    EXPECT_EQ(MatchesCommandCollection(path, c.vendors), c.command) << std::string(path.begin(), path.end());
  }
}

TEST(InterfaceIdentity, WindowsFormTexts) {
  EXPECT_EQ(HidIdentity(0x256C, 0x6D, 0, 2, 2, "7&abc"), u"hid#vid_256c&pid_006d&mi_00&col02#7&abc");
  EXPECT_EQ(HidIdentity(0x256C, 0x6D, 1, 1, 1, "x"), u"hid#vid_256c&pid_006d&mi_01#x");
  EXPECT_EQ(HidIdentity(0x256C, 0x6D, -1, 1, 1, "bt"), u"hid#vid_256c&pid_006d#bt");
  EXPECT_EQ(UsbIdentity(0xABCD, 0x70, 0, "usb1-2"), u"usb#vid_abcd&pid_0070&mi_00#usb1-2");
}

// A HID backend with a fixed list of collections; some cannot be opened.
class FakeHid final : public IHidBackend {
 public:
  std::vector<HidCollectionInfo> Enumerate() override { return collections; }
  int Open(const std::string& osPath, Access, std::unique_ptr<IHidDevice>* device) override {
    ++opens;
    if (locked.count(osPath) != 0) {
      return 16;
    }
    *device = std::make_unique<Handle>();
    return 0;
  }
  void Add(uint16_t vendor, int iface, int col, int count, uint16_t page, uint16_t usage, bool bt = false) {
    HidCollectionInfo info;
    info.identity = HidIdentity(vendor, 0x6D, iface, col, count, std::to_string(collections.size()));
    info.osPath = "/dev/hidraw" + std::to_string(iface) + "-" + std::to_string(vendor);
    info.vendorId = vendor;
    info.productId = 0x6D;
    info.usagePage = page;
    info.usage = usage;
    info.interfaceNumber = iface;
    info.bluetooth = bt;
    collections.push_back(info);
  }
  std::vector<HidCollectionInfo> collections;
  std::set<std::string> locked;
  int opens = 0;

 private:
  class Handle final : public IHidDevice {
    ReadResult Read(uint8_t*, std::size_t, int) override { return {}; }
    int SendFeatureReport(const uint8_t*, std::size_t) override { return 0; }
    int GetIndexedString(int, uint8_t*, std::size_t) override { return 32; }
  };
};

// A USB backend with a fixed list of vendor interfaces; those in `held`
// are claimed by another program and cannot be opened.
class FakeUsb final : public IUsbBackend {
 public:
  std::vector<UsbInterfaceInfo> Enumerate() override { return list; }
  int Open(const std::string& osId, std::unique_ptr<IUsbDevice>* device) override {
    opened.push_back(osId);
    if (held.count(osId) != 0) {
      return EBUSY;
    }
    *device = std::make_unique<Handle>();
    return 0;
  }
  std::vector<UsbInterfaceInfo> list;
  std::set<std::string> held;
  std::vector<std::string> opened;

 private:
  class Handle final : public IUsbDevice {
    int QueryPipe() override { return 0; }
    ReadResult ReadPipe(uint8_t*, std::size_t, int) override { return {}; }
    int ControlTransferIn(const UsbSetup&, uint8_t*, std::size_t, std::size_t*) override { return EIO; }
  };
};

TEST(FindHidCandidates, InterfaceZeroAndVendorCollectionsInEnumerationOrder) {
  FakeHid hid;
  FakeUsb usb;
  hid.Add(0x256C, 0, 1, 2, 0xFF0D, 1);  // col01: kind 0
  hid.Add(0x256C, 0, 2, 2, 0xFF00, 1);  // col02: kind 0
  hid.Add(0x256C, 1, 1, 1, 0xFFF0, 0);  // interface 1 on the vendor page: kind 1
  hid.Add(0x256C, 2, 1, 1, 0x0001, 2);  // interface 2, a mouse: no candidate
  hid.Add(0x1234, 1, 1, 1, 0xFFF0, 0);  // vendor page of a vendor not accepted
  hid.Add(0x256C, 3, 1, 1, 0xFFF0, 1);  // vendor page, wrong usage
  DeviceDiscovery discovery(hid, usb);
  const auto candidates = discovery.FindHidCandidates({0x256C});
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].path, hid.collections[0].identity);
  EXPECT_EQ(candidates[0].reportKind, 0u);
  EXPECT_EQ(candidates[1].path, hid.collections[1].identity);
  EXPECT_EQ(candidates[2].path, hid.collections[2].identity);
  EXPECT_EQ(candidates[2].reportKind, 1u);
  EXPECT_EQ(candidates[2].vendorId, 0x256Cu);
  EXPECT_EQ(candidates[2].productId, 0x6Du);

  // An interface that cannot be opened is skipped; so is everything without
  // an accepted vendor.
  hid.locked.insert(hid.collections[2].osPath);
  EXPECT_EQ(discovery.FindHidCandidates({0x256C}).size(), 2u);
  EXPECT_TRUE(discovery.FindHidCandidates({}).empty());
  // Accepting the other vendor makes its vendor collection a candidate.
  hid.locked.clear();
  EXPECT_EQ(discovery.FindHidCandidates({0x1234, 0x256C}).size(), 4u);
}

TEST(FindUsbCandidates, ByTheDescriptorsVendorAndOnlyWhatCanBeClaimed) {
  FakeHid hid;
  FakeUsb usb;
  const struct {
    uint16_t vendor;
    int iface;
    const char* osId;
    bool held;
  } interfaces[] = {
      {0x256C, 0, "usb:1:4:0", true},   // claimed by another program: skipped, refused
      {0x1234, 0, "usb:1:5:0", false},  // another vendor: skipped, never opened
      {0x1234, 0, "usb:1:8:0", true},   // another vendor, held: never opened, not refused
      {0x256C, 0, "usb:1:6:0", false},  // the candidate
      {0x256C, 1, "usb:1:6:1", true},   // held, but no interface 0: skipped, not refused
      {0x256C, 0, "usb:1:7:0", false},  // a second one, after it
  };
  for (const auto& i : interfaces) {
    UsbInterfaceInfo info;
    info.identity = UsbIdentity(i.vendor, 0x70, i.iface, i.osId);
    info.osId = i.osId;
    info.interfaceNumber = i.iface;
    info.deviceDescriptor[8] = static_cast<uint8_t>(i.vendor);
    info.deviceDescriptor[9] = static_cast<uint8_t>(i.vendor >> 8);
    info.deviceDescriptor[10] = 0x70;
    usb.list.push_back(info);
    if (i.held) usb.held.insert(i.osId);
  }
  DeviceDiscovery discovery(hid, usb);
  std::vector<RefusedNode> refused;
  const auto found = discovery.FindUsbCandidates({0x256C}, &refused);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].osPath, "usb:1:6:0");
  EXPECT_EQ(found[1].osPath, "usb:1:7:0");
  EXPECT_EQ(found[0].vendorId, 0x256Cu);
  EXPECT_EQ(found[0].productId, 0x70u);
  EXPECT_EQ(found[0].reportKind, 0u);
  EXPECT_EQ(usb.opened, (std::vector<std::string>{"usb:1:4:0", "usb:1:6:0", "usb:1:6:1", "usb:1:7:0"}));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], (RefusedNode{usb.list[0].identity, "usb:1:4:0", EBUSY}));

  // Noted once however often it is looked at.
  discovery.FindUsbCandidates({0x256C}, &refused);
  EXPECT_EQ(refused.size(), 1u);

  // Released: a candidate again, first in enumeration order.
  usb.held.clear();
  EXPECT_EQ(discovery.FindUsbCandidates({0x256C}).front().osPath, "usb:1:4:0");
}

TEST(UsbDeviceDescriptor, WireLayoutBothWays) {
  UsbDeviceDescriptor d;
  d.bcdUsb = 0x0110;
  d.deviceClass = 0xEF;
  d.deviceSubClass = 2;
  d.deviceProtocol = 1;
  d.maxPacketSize0 = 8;
  d.idVendor = 0x256C;
  d.idProduct = 0x0070;
  d.bcdDevice = 0x1234;
  d.iManufacturer = 1;
  d.iProduct = 2;
  d.iSerialNumber = 3;
  d.numConfigurations = 2;
  const UsbDeviceDescriptor::Bytes wire{18,   0x01, 0x10, 0x01, 0xEF, 2, 1, 8, 0x6C,
                                        0x25, 0x70, 0x00, 0x34, 0x12, 1, 2, 3, 2};
  EXPECT_EQ(d.Encode(), wire);
  EXPECT_EQ(UsbDeviceDescriptor::Decode(wire), d);
  // The defaults: USB 2.0, class per interface, 64-byte endpoint 0, one
  // configuration, no strings.
  const UsbDeviceDescriptor::Bytes plain{18, 0x01, 0x00, 0x02, 0, 0, 0, 64, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 1};
  EXPECT_EQ(UsbDeviceDescriptor{}.Encode(), plain);
}

TEST(FindBleHidInterfaces, OnlyBluetoothNodesOfTheTabletVendor) {
  FakeHid hid;
  FakeUsb usb;
  hid.Add(0x256C, -1, 1, 1, 0x000D, 2, true);
  hid.Add(0x1234, -1, 1, 1, 0x000D, 2, true);
  hid.Add(0x256C, 0, 1, 1, 0x000D, 2, false);
  DeviceDiscovery discovery(hid, usb);
  EXPECT_EQ(discovery.FindBleHidInterfaces().size(), 1u);
}

TEST(ParseTopLevelCollections, FindsEachTopLevelCollectionAndIgnoresNestedOnes) {
  const uint8_t descriptor[] = {
      0x06, 0x0D, 0xFF,                                // usage page 0xFF0D
      0x09, 0x01,                                      // usage 1
      0xA1, 0x01,                                      // collection (application)
      0x09, 0x20,                                      //   usage 0x20
      0xA1, 0x00,                                      //   collection (physical): nested
      0x85, 0x07,                                      //     report id 7
      0xC0,                                            //   end
      0xC0,                                            // end
      0x0B, 0x00, 0x00, 0xF0, 0xFF,                    // usage 0 on page 0xFFF0 (4-byte usage)
      0xA1, 0x01, 0xC0, 0xFE, 0x02, 0x10, 0xAA, 0xBB,  // a long item, skipped whole
      0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0,        // a mouse
  };
  const auto collections = ParseTopLevelCollections(descriptor, sizeof descriptor);
  EXPECT_EQ(collections, (std::vector<TopLevelCollection>{{0xFF0D, 0x01}, {0xFFF0, 0x00}, {0x0001, 0x02}}));

  // Cut anywhere: what was read before the cut, never a read past the end.
  for (std::size_t size = 0; size < sizeof descriptor; ++size) {
    std::vector<uint8_t> cut(descriptor, descriptor + size);
    EXPECT_LE(ParseTopLevelCollections(cut.data(), cut.size()).size(), 3u);
  }
}

}  // namespace
