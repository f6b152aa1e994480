#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hil/UsbDescriptors.h"
#include "hil/UsbIpProtocol.h"
#include "platform/virtual/VirtualModel.h"

// What one transfer gave: status 0 or a negative errno (-EPIPE: the request
// was stalled), the IN data, and the byte count (IN data size, or the OUT
// bytes taken).
struct UsbReply {
  int32_t status = 0;
  std::vector<uint8_t> data;
  uint32_t actualLength = 0;
};

// A virtual tablet model behaving as a USB device: it answers the standard
// requests from its descriptors, the vendor string requests (string
// descriptors 200, 201, 202, 209, 223, ... with the model's answer bytes; an
// index without an answer stalls, as the in-process virtual tablet fails
// it), the HID class requests (SET_IDLE, SET_PROTOCOL, SET_REPORT and
// GET_REPORT of the command feature report 0x16), and makes the report
// stream: pen reports drawing a circle with rising and falling pressure.
//
// Every request is told to the recorder as one line.
class UsbTablet {
 public:
  using Recorder = std::function<void(const std::string& line)>;

  UsbTablet(VirtualModel model, Recorder recorder);

  const VirtualModel& model() const { return m_model; }
  const UsbDescriptors& descriptors() const { return m_descriptors; }
  usbip::ExportedDevice Exported(const std::string& busId) const;

  // A control transfer on endpoint 0. `length` is the setup's wLength for
  // IN requests; OUT data comes in `out`.
  UsbReply Control(const std::array<uint8_t, 8>& setup, const std::vector<uint8_t>& out);
  // The next report of the stream (12 bytes, id descriptors().reportId).
  std::vector<uint8_t> NextReport();

 private:
  UsbReply Standard(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length);
  UsbReply Class(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                 const std::vector<uint8_t>& out);
  void Record(const std::string& line);

  VirtualModel m_model;
  UsbDescriptors m_descriptors;
  Recorder m_recorder;
  std::vector<uint8_t> m_feature;  // the last feature report set
  uint64_t m_reportIndex = 0;
};

std::string HexBytes(const std::vector<uint8_t>& bytes);
