/*
 * Builds a tree of GATT services for a virtual tablet model and answers read, write and
 * notification requests addressed by object path. Command frames go to the virtual device, whose
 * answers come back through handlers subscribed in the constructor and reach the notifier if the
 * client has turned notifications on. Pen reports take the same way back after being pushed into
 * the device. The shape of the tree is fixed once the constructor ends, so pointers and references
 * into it stay valid; later only values and notifying flags change.
 */
#include "hil/BleGattApplication.h"

#include <algorithm>
#include <cstdio>

#include "device/TabletProtocol.h"
#include "hil/PenCircle.h"
#include "hil/UsbDescriptors.h"
#include "hil/UsbTablet.h"

namespace {

// The report id given to each generated pen report; it arrives as byte 1 of the notification.
constexpr uint8_t kPenReportId = 8;

// Four lower-case digits with leading zeros, so 0x90 gives "0090"; the buffer has room for them
// and the terminator.
std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace

// Puts the 16-bit UUID into the Bluetooth base UUID, where it fills the low half of the first
// group.
std::string BluetoothUuidText(uint16_t uuid) {
  return "0000" + Hex16(uuid) + "-0000-1000-8000-00805f9b34fb";
}

std::vector<uint8_t> BleGattApplication::InputReportIds(const std::vector<uint8_t>& descriptor) {
  // Short items only (what the virtual models' descriptors hold): the
  // report id in force when an Input item comes.
  std::vector<uint8_t> ids;
  // Stays 0 until a Report ID item comes, so an Input item before any such item is listed under id
  // 0.
  int reportId = 0;
  for (std::size_t i = 0; i < descriptor.size();) {
    const uint8_t prefix = descriptor[i];
    // The two low bits of the prefix give the data size, where 3 stands for four bytes. The bytes
    // 85 07 81 02 thus read as two one-byte items: report id 7, then an Input item that adds 7 to
    // the list.
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    // The bounds check comes before any data byte is read; the ids found up to here are still
    // returned.
    if (prefix == 0xFE || i + 1 + size > descriptor.size()) break;  // a long item or a cut descriptor
    // Drops the size bits, so the comparisons below match an item whatever its data size.
    const uint8_t tag = prefix & 0xFC;
    if (tag == 0x84 && size >= 1) reportId = descriptor[i + 1];
    // A report may have several Input items, but its id is listed once, since Build makes one
    // characteristic per id.
    if (tag == 0x80 && std::find(ids.begin(), ids.end(), reportId) == ids.end()) {
      ids.push_back(static_cast<uint8_t>(reportId));
    }
    i += 1 + size;
  }
  return ids;
}

BleGattApplication::BleGattApplication(VirtualModel model, std::string root, Recorder recorder, Notifier notifier)
    : m_root(std::move(root)),
      m_recorder(std::move(recorder)),
      m_notifier(std::move(notifier)),
      m_device(std::make_shared<VirtualDevice>(std::move(model), "ble")) {
  // The device is plugged before its generation is read for the subscriptions below.
  m_device->Plug();
  Build();
  // The virtual device notifies on its own characteristics; they reach the
  // client only while the client has asked for them.
  const auto forward = [this](uint16_t uuid, bool pen) {
    // The handler keeps this, so the object must stay at one address; the deleted copy operations
    // see to that. It looks its characteristic up on each call and so sees the current notifying
    // flag.
    return [this, uuid, pen](const uint8_t* data, std::size_t size) {
      Characteristic* c = MutableCharacteristic(PathOf(uuid));
      const std::vector<uint8_t> value(data, data + size);
      if (c == nullptr || !c->notifying) {
        if (!pen) Record("REPLY NOT SENT (notifications off) ffe2 " + HexBytes(value));
        return;
      }
      // Pen reports are only counted, and StopNotify writes the total into its line; command
      // answers are recorded one by one.
      if (pen) {
        ++m_penSent;
      } else {
        Record("NOTIFY ffe2 " + HexBytes(value));
      }
      if (m_notifier) m_notifier(c->path, value);
    };
  };
  uint64_t registration = 0;
  m_device->GattSubscribe(m_device->generation(), VirtualModel::kCommandHandle, forward(kCommand, false),
                          &registration);
  m_device->GattSubscribe(m_device->generation(), VirtualModel::kPenDataHandle, forward(kPenData, true), &registration);
}

void BleGattApplication::Build() {
  const VirtualModel& m = m_device->model();
  int serviceCount = 0;
  // The returned reference points into m_services, and the next call may reallocate that vector.
  // Each service must therefore be filled completely before the next one is started.
  const auto service = [this, &serviceCount](uint16_t uuid) -> Service& {
    Service s;
    s.path = m_root + "/service" + std::to_string(serviceCount++);
    s.uuid = uuid;
    m_services.push_back(std::move(s));
    return m_services.back();
  };
  // The same holds here: a returned characteristic may be used only until the next one is added to
  // its service. The index in the path is the count before the insertion, so the first is char0.
  const auto characteristic = [](Service& s, uint16_t uuid, std::vector<std::string> flags,
                                 std::vector<uint8_t> value = {}) -> Characteristic& {
    Characteristic c;
    c.path = s.path + "/char" + std::to_string(s.characteristics.size());
    c.uuid = uuid;
    c.flags = std::move(flags);
    c.value = std::move(value);
    s.characteristics.push_back(std::move(c));
    return s.characteristics.back();
  };

  Service& vendor = service(kVendorService);
  characteristic(vendor, kPenData, {"notify"}).deviceHandle = VirtualModel::kPenDataHandle;
  characteristic(vendor, kCommand, {"write-without-response", "notify"}).deviceHandle = VirtualModel::kCommandHandle;

  Service& information = service(kDeviceInformation);
  characteristic(information, kPnpId, {"read"},
                 {0x02, static_cast<uint8_t>(m.vendorId), static_cast<uint8_t>(m.vendorId >> 8),
                  static_cast<uint8_t>(m.productId), static_cast<uint8_t>(m.productId >> 8), 0x00, 0x01});

  Service& hid = service(kHidService);
  // Without a HID interface the map is empty, and the loop below then adds no report
  // characteristics.
  const std::vector<uint8_t> map = m.hid.empty() ? std::vector<uint8_t>{} : BuildReportDescriptor(m.hid.front());
  // HID 1.11, no country, normally connectable.
  characteristic(hid, kHidInformation, {"read"}, {0x11, 0x01, 0x00, 0x02});
  characteristic(hid, kReportMap, {"read"}, map);
  // Starts in report protocol (1); Write also accepts boot protocol (0).
  characteristic(hid, kProtocolMode, {"read", "write-without-response"}, {0x01});
  for (const uint8_t id : InputReportIds(map)) {
    // The value is one byte short of kReportLength because HID over GATT leaves the report id out
    // of it; the id is in the report reference, followed by 1 for an input report.
    Characteristic& report = characteristic(hid, kReport, {"read", "notify"}, std::vector<uint8_t>(kReportLength - 1));
    report.descriptors.push_back({report.path + "/desc0", kReportReference, {"read"}, {id, 0x01}});
  }
  characteristic(hid, kHidControlPoint, {"write-without-response"});
}

const BleGattApplication::Characteristic* BleGattApplication::FindCharacteristic(const std::string& path) const {
  for (const Service& s : m_services) {
    for (const Characteristic& c : s.characteristics) {
      if (c.path == path) return &c;
    }
  }
  return nullptr;
}

// The cast is sound because this method is not const and m_services is not a const object; it
// saves a second copy of the search.
BleGattApplication::Characteristic* BleGattApplication::MutableCharacteristic(const std::string& path) {
  return const_cast<Characteristic*>(FindCharacteristic(path));
}

const BleGattApplication::Descriptor* BleGattApplication::FindDescriptor(const std::string& path) const {
  for (const Service& s : m_services) {
    for (const Characteristic& c : s.characteristics) {
      for (const Descriptor& d : c.descriptors) {
        if (d.path == path) return &d;
      }
    }
  }
  return nullptr;
}

// Returns the first match in tree order. The input reports share one UUID, so this finds only the
// first of them.
std::string BleGattApplication::PathOf(uint16_t uuid) const {
  for (const Service& s : m_services) {
    for (const Characteristic& c : s.characteristics) {
      if (c.uuid == uuid) return c.path;
    }
  }
  return {};
}

void BleGattApplication::Record(const std::string& line) {
  if (m_recorder) m_recorder(line);
}

// Gives everything from offset to the end of the value; mtu is recorded but does not shorten the
// result.
BleGattApplication::Result BleGattApplication::Read(const std::string& path, uint16_t offset, uint16_t mtu) {
  const std::vector<uint8_t>* value = nullptr;
  std::string what;
  if (const Characteristic* c = FindCharacteristic(path)) {
    if (std::find(c->flags.begin(), c->flags.end(), "read") == c->flags.end()) {
      Record("READ " + Hex16(c->uuid) + " refused: not readable");
      return {"org.bluez.Error.NotPermitted", {}};
    }
    value = &c->value;
    what = Hex16(c->uuid);
  } else if (const Descriptor* d = FindDescriptor(path)) {
    value = &d->value;
    what = Hex16(d->uuid);
  } else {
    return {"org.bluez.Error.DoesNotExist", {}};
  }
  Record("READ " + what + " offset=" + std::to_string(offset) + " mtu=" + std::to_string(mtu) +
         " size=" + std::to_string(value->size()));
  // An offset equal to the size is valid and gives an empty value, which ends a long read. A
  // larger one must be refused here, before it is used to move the iterator.
  if (offset > value->size()) return {"org.bluez.Error.InvalidOffset", {}};
  return {{}, std::vector<uint8_t>(value->begin() + offset, value->end())};
}

BleGattApplication::Result BleGattApplication::Write(const std::string& path, const std::vector<uint8_t>& value,
                                                     uint16_t offset, const std::string& type, uint16_t mtu) {
  // Only characteristics are searched, so a descriptor's path gives DoesNotExist.
  Characteristic* c = MutableCharacteristic(path);
  if (c == nullptr) return {"org.bluez.Error.DoesNotExist", {}};
  // Recorded before the checks, so refused writes show up too, and a command's line comes before
  // the line of its answer.
  Record("WRITE " + Hex16(c->uuid) + " type=" + type + " offset=" + std::to_string(offset) +
         " mtu=" + std::to_string(mtu) + " len=" + std::to_string(value.size()) + " data=" + HexBytes(value));
  const bool writable = std::any_of(c->flags.begin(), c->flags.end(),
                                    [](const std::string& f) { return f == "write" || f == "write-without-response"; });
  if (!writable) return {"org.bluez.Error.NotPermitted", {}};
  if (offset != 0) return {"org.bluez.Error.InvalidOffset", {}};
  if (c->deviceHandle != 0) {
    // The virtual tablet records the frame and notifies its answer (through
    // the handler set up in the constructor) before this returns.
    const int error = m_device->GattWrite(m_device->generation(), c->deviceHandle, value.data(), value.size());
    if (error != 0) return {"org.bluez.Error.Failed", {}};
    return {};
  }
  // Other writable characteristics without a device handle, such as the control point, accept the
  // write and keep nothing.
  if (c->uuid == kProtocolMode) {
    if (value.size() != 1 || value[0] > 1) return {"org.bluez.Error.InvalidValueLength", {}};
    c->value = value;
  }
  return {};
}

BleGattApplication::Result BleGattApplication::StartNotify(const std::string& path) {
  Characteristic* c = MutableCharacteristic(path);
  if (c == nullptr) return {"org.bluez.Error.DoesNotExist", {}};
  if (std::find(c->flags.begin(), c->flags.end(), "notify") == c->flags.end()) {
    return {"org.bluez.Error.NotSupported", {}};
  }
  Record("START_NOTIFY " + Hex16(c->uuid) + (c->notifying ? " (already on)" : ""));
  // The count restarts only on the change from off to on; a repeated start leaves it alone.
  // m_penIndex is not reset, so the circle carries on where it was.
  if (c->uuid == kPenData && !c->notifying) m_penSent = 0;
  c->notifying = true;
  return {};
}

BleGattApplication::Result BleGattApplication::StopNotify(const std::string& path) {
  Characteristic* c = MutableCharacteristic(path);
  if (c == nullptr) return {"org.bluez.Error.DoesNotExist", {}};
  // The count is only read here, so penReportsSent still gives it after the stop.
  Record("STOP_NOTIFY " + Hex16(c->uuid) + (c->uuid == kPenData ? " pen_sent=" + std::to_string(m_penSent) : ""));
  c->notifying = false;
  return {};
}

void BleGattApplication::StopAllNotifications() {
  for (Service& s : m_services) {
    for (Characteristic& c : s.characteristics) c.notifying = false;
  }
}

bool BleGattApplication::penNotifying() const {
  const Characteristic* c = FindCharacteristic(PathOf(kPenData));
  return c != nullptr && c->notifying;
}

void BleGattApplication::SendPenReport() {
  // Returning before m_penIndex is advanced means that no point of the circle is skipped while
  // notifications are off.
  if (!penNotifying()) return;
  // The report comes back through the pen handler set up in the constructor, which counts it and
  // calls the notifier.
  m_device->PushReport(CirclePenReport(m_device->model().identity, m_penIndex++, kPenReportId));
}
