#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "device/TabletProtocol.h"
#include "platform/virtual/VirtualModel.h"

// The USB descriptors of a virtual tablet model, as a device presents them
// on the bus.
//
// - Device: the model's vendor and product ids, USB 2.0, full speed, one
//   configuration, no manufacturer/product/serial strings.
// - Configuration 1: one interface per HID interface of the model (class 3,
//   with a HID descriptor and an interrupt IN endpoint) and one per
//   vendor-specific interface (class 0xFF, an interrupt IN endpoint), in
//   interface-number order; endpoints 0x81, 0x82, ... in that order.
// - Report descriptor of a HID interface: one top-level application
//   collection per model collection, with the collection's usage page and
//   usage. Interface 0's first collection carries the pen input reports 7
//   and 8 and its second the command feature report 0x16 (8 bytes with the
//   id); a collection on the vendor page 0xFFF0 carries input report 0x80;
//   any other collection an input report with id 0x20 + its position. Every
//   input report is 12 bytes with its id.
struct UsbDescriptors {
  std::vector<uint8_t> device;         // 18 bytes
  std::vector<uint8_t> configuration;  // the whole configuration
  // Interface number -> its HID report descriptor.
  std::map<int, std::vector<uint8_t>> reportDescriptors;
  // Interface number -> its IN endpoint address.
  std::map<int, uint8_t> inEndpoints;
  // IN endpoint address -> its wMaxPacketSize.
  std::map<uint8_t, std::size_t> inEndpointSizes;
  // The endpoint that carries the tablet's reports (0 when none): interface
  // 0's when it is a HID interface, else that of the first interface with a
  // 0xFFF0 collection, else that of the first vendor interface.
  uint8_t reportEndpoint = 0;
  // The report id of that endpoint's reports (8 for pen reports, 0x80 for
  // key reports).
  uint8_t reportId = 8;
};

UsbDescriptors BuildUsbDescriptors(const VirtualModel& model);
std::vector<uint8_t> BuildReportDescriptor(const VirtualModel::HidInterface& hid);

// A USB string descriptor: bLength, type 3, then the payload, cut so that
// bLength stays within 255.
std::vector<uint8_t> StringDescriptor(const std::vector<uint8_t>& payload);
