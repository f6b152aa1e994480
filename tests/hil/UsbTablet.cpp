/*
 * Plays a USB tablet at the level of endpoint 0: a raw 8-byte setup packet goes in, and a status
 * with data or a stall comes out. Control unpacks the packet and passes it to Standard or Class,
 * which note the request through Record and answer from the descriptors built once in the
 * constructor. Two things change between calls: the last accepted feature report, and the report
 * counter that NextReport advances. That counter is shared by the report stream and GET_REPORT,
 * and nothing here locks it, so callers must not overlap calls that use it.
 */
#include "hil/UsbTablet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "hil/PenCircle.h"

namespace {

UsbReply Stall() {
  return {-EPIPE, {}, 0};
}

UsbReply Ok() {
  return {0, {}, 0};
}

// Cuts the answer to the length the host asked for, as a USB IN transfer requires. A 34-byte
// descriptor asked for with length 9 gives its first 9 bytes and actualLength 9; asked for with
// 255 it gives all 34.
UsbReply In(std::vector<uint8_t> data, uint16_t length) {
  if (data.size() > length) data.resize(length);
  // Taken before the move below, which leaves data without its bytes.
  const auto n = static_cast<uint32_t>(data.size());
  return {0, std::move(data), n};
}

// Text beyond 127 characters is cut, so data of unbounded length has to be appended outside this
// call. The attribute makes the compiler check the arguments against the format.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    char part[4];
    std::snprintf(part, sizeof part, "%02x", b);
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

// The descriptors are built from m_model, not from the parameter, which has been moved from by
// then. This relies on m_model being declared before m_descriptors in the class.
UsbTablet::UsbTablet(VirtualModel model, Recorder recorder)
    : m_model(std::move(model)), m_descriptors(BuildUsbDescriptors(m_model)), m_recorder(std::move(recorder)) {}

usbip::ExportedDevice UsbTablet::Exported(const std::string& busId) const {
  usbip::ExportedDevice d;
  d.path = "/sys/devices/ostrelix/usb1/" + busId;
  d.busId = busId;
  d.vendorId = m_model.vendorId;
  d.productId = m_model.productId;
  d.bcdDevice = 0x0100;
  // The interfaces of the configuration descriptor, in order.
  const std::vector<uint8_t>& c = m_descriptors.configuration;
  // Starts after the 9-byte configuration header and steps by each descriptor's own length byte. A
  // length below 2 ends the walk; a zero would otherwise keep it in place forever.
  for (std::size_t i = 9; i + 1 < c.size() && c[i] >= 2; i += c[i]) {
    if (c[i + 1] == 0x04 && i + 7 < c.size()) d.interfaces.push_back({c[i + 5], c[i + 6], c[i + 7]});
  }
  return d;
}

// An empty recorder is allowed; calling an empty std::function would throw.
void UsbTablet::Record(const std::string& line) {
  if (m_recorder) m_recorder(line);
}

UsbReply UsbTablet::Control(const std::array<uint8_t, 8>& setup, const std::vector<uint8_t>& out) {
  const uint8_t requestType = setup[0];
  const uint8_t request = setup[1];
  // Setup fields are little-endian. Bytes C8 03 give value 0x03C8, which Standard splits into type
  // 3 (string) and number 200.
  const auto value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
  const auto index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
  const auto length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
  // Bits 5 and 6 hold the request type: 0x20 is class, 0x00 is standard. The other two values,
  // vendor and reserved, stall.
  if ((requestType & 0x60) == 0x20) return Class(requestType, request, value, index, length, out);
  if ((requestType & 0x60) == 0x00) return Standard(requestType, request, value, index, length);
  Record(Format("CONTROL type=%02x request=%02x value=%04x stalled", requestType, request, value));
  return Stall();
}

UsbReply UsbTablet::Standard(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  const bool toDevice = (requestType & 0x1F) == 0;
  if (request == UsbRequest::kGetDescriptor && (requestType & 0x80) != 0) {
    const unsigned type = value >> 8;
    const unsigned number = value & 0xFF;
    if (type == UsbRequest::kDeviceDescriptor && toDevice) {
      Record(Format("GET_DESCRIPTOR device len=%u", length));
      return In(m_descriptors.device, length);
    }
    if (type == UsbRequest::kConfigurationDescriptor && toDevice) {
      Record(Format("GET_DESCRIPTOR configuration len=%u", length));
      return In(m_descriptors.configuration, length);
    }
    if (type == UsbRequest::kStringDescriptor && toDevice) {
      if (number == 0) {
        Record(Format("GET_DESCRIPTOR string 0 len=%u", length));
        return In(StringDescriptor({UsbRequest::kLanguageEnglishUs & 0xFF, UsbRequest::kLanguageEnglishUs >> 8}),
                  length);
      }
      const auto it = m_model.answers.find(static_cast<int>(number));
      if (it == m_model.answers.end()) {
        Record(Format("GET_DESCRIPTOR string %u lang=%04x len=%u stalled", number, index, length));
        return Stall();
      }
      // Built before the line is recorded, so that the line can show the byte count left after the
      // cut to length.
      UsbReply reply = In(StringDescriptor(it->second), length);
      Record(
          Format("GET_DESCRIPTOR string %u lang=%04x len=%u answered=%u", number, index, length, reply.actualLength));
      return reply;
    }
    if (type == 0x22 && (requestType & 0x1F) == 1) {  // HID report descriptor of interface `index`
      const auto it = m_descriptors.reportDescriptors.find(index);
      Record(Format("GET_DESCRIPTOR report interface=%u len=%u", index, length));
      if (it == m_descriptors.reportDescriptors.end()) return Stall();
      return In(it->second, length);
    }
    Record(Format("GET_DESCRIPTOR type=%02x index=%u len=%u stalled", type, number, length));
    return Stall();
  }
  switch (request) {
    case 0x00:  // GET_STATUS
      Record(Format("GET_STATUS recipient=%u", requestType & 0x1Fu));
      return In({0, 0}, length);
    case 0x01:  // CLEAR_FEATURE
      Record(Format("CLEAR_FEATURE recipient=%u feature=%u index=%04x", requestType & 0x1Fu, value, index));
      return Ok();
    case 0x08:
      Record("GET_CONFIGURATION");
      return In({1}, length);
    case 0x09:
      Record(Format("SET_CONFIGURATION %u", value));
      // 0 means unconfigured and 1 is the one configuration accepted.
      return value <= 1 ? Ok() : Stall();
    case 0x0B:
      Record(Format("SET_INTERFACE interface=%u alt=%u", index, value));
      return value == 0 ? Ok() : Stall();
    default:
      Record(Format("CONTROL type=%02x request=%02x value=%04x stalled", requestType, request, value));
      return Stall();
  }
}

UsbReply UsbTablet::Class(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                          const std::vector<uint8_t>& out) {
  const unsigned reportType = value >> 8;
  const unsigned reportId = value & 0xFF;
  const bool hidInterface = m_descriptors.reportDescriptors.count(index & 0xFF) != 0;
  // With the class type already checked in Control, this leaves 0x21 (to the device) and 0xA1 (to
  // the host) as the possible request types below.
  if (!hidInterface || (requestType & 0x1F) != 1) {
    Record(Format("CONTROL type=%02x request=%02x value=%04x stalled", requestType, request, value));
    return Stall();
  }
  if (requestType == 0x21) {
    switch (request) {
      case 0x0A:
        Record(Format("SET_IDLE interface=%u duration=%u report=%u", index, value >> 8, value & 0xFFu));
        return Ok();
      case 0x0B:
        Record(Format("SET_PROTOCOL interface=%u protocol=%u", index, value));
        return Ok();
      case 0x09: {
        // The bytes are appended after Format so that its 128-byte buffer cannot cut them.
        Record(Format("SET_REPORT interface=%u type=%u id=%02x len=%u", index, reportType, reportId,
                      static_cast<unsigned>(out.size())) +
               " data=" + HexBytes(out));
        // The size is compared before out[0] is read, so a report of another length is never
        // indexed.
        const bool command = index == 0 && reportType == 3 && reportId == FeatureReport::kId &&
                             out.size() == FeatureReport::kSize && out[0] == FeatureReport::kId;
        if (!command) return Stall();
        m_feature = out;
        // Ok() would report 0 bytes; an OUT transfer has to tell how many it took.
        return {0, {}, static_cast<uint32_t>(out.size())};
      }
      default:
        break;
    }
  } else if (requestType == 0xA1) {
    switch (request) {
      case 0x01: {  // GET_REPORT
        Record(Format("GET_REPORT interface=%u type=%u id=%02x len=%u", index, reportType, reportId, length));
        if (index == 0 && reportType == 3 && reportId == FeatureReport::kId) {
          std::vector<uint8_t> feature = m_feature;
          // Until a SET_REPORT has been accepted, the host reads a report of full size with its id
          // first and zeros after it.
          if (feature.empty()) {
            feature.assign(FeatureReport::kSize, 0);
            feature[0] = FeatureReport::kId;
          }
          return In(std::move(feature), length);
        }
        // Takes the next report out of the stream: if the stream stood at index 5, this returns
        // report 5 and the stream goes on with 6.
        if (reportType == 1 && reportId == m_descriptors.reportId) return In(NextReport(), length);
        return Stall();
      }
      case 0x02:
        Record(Format("GET_IDLE interface=%u", index));
        return In({0}, length);
      case 0x03:
        Record(Format("GET_PROTOCOL interface=%u", index));
        return In({1}, length);
      default:
        break;
    }
  }
  // Reached by requests that matched no case in either direction.
  Record(Format("CONTROL type=%02x request=%02x value=%04x stalled", requestType, request, value));
  return Stall();
}

std::vector<uint8_t> UsbTablet::NextReport() {
  return CirclePenReport(m_model.identity, m_reportIndex++, m_descriptors.reportId);
}
