/*
 * Encodes and decodes USB/IP messages as plain byte vectors, without touching a socket. The
 * encoders build whole replies from the big-endian Put helpers, and the two operation replies
 * share one device record. In the URB phase, received bytes go to UrbCommandParser::Feed in pieces
 * of any size, and Next is then called until it stops returning Ready. A parse error is final for
 * that parser, because the start of the next command can no longer be known.
 */
#include "hil/UsbIpProtocol.h"

#include <algorithm>
#include <cstring>

namespace usbip {

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  // The shift is signed so that it can drop below zero and end the loop.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t GetU32(const uint8_t* p) {
  // Widened before shifting: a byte of 0x80 or more, promoted to a signed int, would not fit after
  // a shift by 24.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

OpHeader ParseOpHeader(const uint8_t* bytes) {
  return {GetU16(bytes), GetU16(bytes + 2), GetU32(bytes + 4)};
}

namespace {

// Writes exactly field bytes. At most field - 1 come from the text, so at least one zero ends it:
// "1-1" in 32 bytes is followed by 29 zeros.
void PutText(std::vector<uint8_t>& out, const std::string& text, std::size_t field) {
  const std::size_t n = std::min(text.size(), field - 1);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.insert(out.end(), field - n, 0);
}

// The record is 256 + 32 + 3 * 4 + 3 * 2 + 6 = 312 bytes. It ends with the interface count; the
// interfaces themselves follow only in a device list.
void PutDevice(std::vector<uint8_t>& out, const ExportedDevice& d) {
  PutText(out, d.path, 256);
  PutText(out, d.busId, kBusIdSize);
  PutU32(out, d.busNum);
  PutU32(out, d.devNum);
  PutU32(out, d.speed);
  PutU16(out, d.vendorId);
  PutU16(out, d.productId);
  PutU16(out, d.bcdDevice);
  out.push_back(d.deviceClass);
  out.push_back(d.deviceSubClass);
  out.push_back(d.deviceProtocol);
  out.push_back(d.configurationValue);
  out.push_back(d.numConfigurations);
  out.push_back(static_cast<uint8_t>(d.interfaces.size()));
}

void PutOpHeader(std::vector<uint8_t>& out, uint16_t code, uint32_t status) {
  PutU16(out, kVersion);
  PutU16(out, code);
  PutU32(out, status);
}

}  // namespace

std::vector<uint8_t> EncodeImportReply(const ExportedDevice* device) {
  std::vector<uint8_t> out;
  PutOpHeader(out, kOpRepImport, device != nullptr ? 0 : 1);
  if (device != nullptr) PutDevice(out, *device);
  return out;
}

std::vector<uint8_t> EncodeDevlistReply(const ExportedDevice* device) {
  std::vector<uint8_t> out;
  // The status stays 0 without a device; the count of 0 says so instead, which makes a 12-byte
  // reply.
  PutOpHeader(out, kOpRepDevlist, 0);
  PutU32(out, device != nullptr ? 1 : 0);
  if (device != nullptr) {
    PutDevice(out, *device);
    for (const ExportedDevice::Interface& i : device->interfaces) {
      out.push_back(i.cls);
      out.push_back(i.subClass);
      out.push_back(i.protocol);
      // Padding that brings each interface entry to 4 bytes.
      out.push_back(0);
    }
  }
  return out;
}

void UrbCommandParser::Feed(const uint8_t* bytes, std::size_t size) {
  // Dropping input after an error keeps the buffer empty, however much the peer still sends.
  if (m_failed) return;
  m_buffer.insert(m_buffer.end(), bytes, bytes + size);
}

// Gives out one command per call and removes its bytes only once it is complete; until then each
// call decodes the header again. *command is written only on Ready, and error may be null.
UrbCommandParser::Status UrbCommandParser::Next(UrbCommand* command, std::string* error) {
  // Keeps the reason so that later calls report the same error, and lets go of the buffered bytes.
  const auto fail = [&](std::string why) {
    m_failed = true;
    m_error = std::move(why);
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    if (error != nullptr) *error = m_error;
    return Status::Error;
  };
  if (m_failed) {
    if (error != nullptr) *error = m_error;
    return Status::Error;
  }
  if (m_buffer.size() < kUrbHeaderSize) return Status::NeedMore;
  const uint8_t* h = m_buffer.data();
  UrbCommand c;
  c.command = GetU32(h);
  c.seqnum = GetU32(h + 4);
  c.devid = GetU32(h + 8);
  c.direction = GetU32(h + 12);
  c.ep = GetU32(h + 16);
  std::size_t total = kUrbHeaderSize;
  if (c.command == kCmdSubmit) {
    c.transferFlags = GetU32(h + 20);
    c.bufferLength = GetU32(h + 24);
    // Bytes 28 to 31, the start frame, are skipped. Both 0 and 0xFFFFFFFF packets count as not
    // isochronous.
    const uint32_t packets = GetU32(h + 32);
    c.interval = GetU32(h + 36);
    std::memcpy(c.setup.data(), h + 40, 8);
    if (c.direction != kDirIn && c.direction != kDirOut)
      return fail("submit with direction " + std::to_string(c.direction));
    if (c.ep > 15) return fail("submit to endpoint " + std::to_string(c.ep));
    if (packets != 0 && packets != 0xFFFFFFFFu)
      return fail("isochronous submit (" + std::to_string(packets) + " packets)");
    // Checked from the header alone, before waiting for data, so an oversized announcement never
    // makes the buffer grow towards it. Exactly kMaxTransfer still passes, and IN requests have
    // the same limit.
    if (c.bufferLength > kMaxTransfer) return fail("submit of " + std::to_string(c.bufferLength) + " bytes");
    // Only OUT data follows the header: 8 bytes out make 56 in total, while an IN request for 255
    // stays at 48.
    if (c.direction == kDirOut) total += c.bufferLength;
  } else if (c.command == kCmdUnlink) {
    c.unlinkSeqnum = GetU32(h + 20);
  } else {
    return fail("unknown command " + std::to_string(c.command));
  }
  if (m_buffer.size() < total) return Status::NeedMore;
  if (c.command == kCmdSubmit && c.direction == kDirOut) {
    c.data.assign(m_buffer.begin() + kUrbHeaderSize, m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
  }
  // Bytes of the following command stay at the front for the next call. h is invalid from here on.
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
  *command = std::move(c);
  return Status::Ready;
}

// The header puts the status at byte 20 and the actual length at byte 24. The length is written as
// given, not compared with inData.
std::vector<uint8_t> EncodeRetSubmit(uint32_t seqnum, int32_t status, const std::vector<uint8_t>& inData,
                                     uint32_t actualLength) {
  std::vector<uint8_t> out;
  out.reserve(kUrbHeaderSize + inData.size());
  PutU32(out, kRetSubmit);
  PutU32(out, seqnum);
  PutU32(out, 0);  // devid, direction, ep: zero in replies
  PutU32(out, 0);
  PutU32(out, 0);
  // A negative errno travels as two's complement: -32 becomes FF FF FF E0.
  PutU32(out, static_cast<uint32_t>(status));
  PutU32(out, actualLength);
  PutU32(out, 0);            // start_frame
  PutU32(out, 0xFFFFFFFFu);  // number_of_packets: not isochronous
  PutU32(out, 0);            // error_count
  out.insert(out.end(), 8, 0);
  out.insert(out.end(), inData.begin(), inData.end());
  return out;
}

std::vector<uint8_t> EncodeRetUnlink(uint32_t seqnum, int32_t status) {
  std::vector<uint8_t> out;
  PutU32(out, kRetUnlink);
  PutU32(out, seqnum);
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, static_cast<uint32_t>(status));
  out.insert(out.end(), 24, 0);
  return out;
}

// Anything but an unlink is laid out as a submit. The data goes out as it is, so bufferLength has
// to match its size for an OUT transfer to parse.
std::vector<uint8_t> EncodeUrbCommand(const UrbCommand& c) {
  std::vector<uint8_t> out;
  PutU32(out, c.command);
  PutU32(out, c.seqnum);
  PutU32(out, c.devid);
  PutU32(out, c.direction);
  PutU32(out, c.ep);
  if (c.command == kCmdUnlink) {
    PutU32(out, c.unlinkSeqnum);
    // Fills the 24 bytes used so far up to the same 48-byte header a submit has.
    out.insert(out.end(), 24, 0);
    return out;
  }
  PutU32(out, c.transferFlags);
  PutU32(out, c.bufferLength);
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, c.interval);
  out.insert(out.end(), c.setup.begin(), c.setup.end());
  out.insert(out.end(), c.data.begin(), c.data.end());
  return out;
}

}  // namespace usbip
