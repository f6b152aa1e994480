#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The USB/IP wire format (all numbers big endian) as a device server sees it:
// the operation phase (device list, import) and, after an import, the URB
// phase (submit and unlink commands from the host, their replies).
namespace usbip {

inline constexpr uint16_t kVersion = 0x0111;
inline constexpr uint16_t kOpReqDevlist = 0x8005;
inline constexpr uint16_t kOpRepDevlist = 0x0005;
inline constexpr uint16_t kOpReqImport = 0x8003;
inline constexpr uint16_t kOpRepImport = 0x0003;
inline constexpr uint32_t kCmdSubmit = 1;
inline constexpr uint32_t kCmdUnlink = 2;
inline constexpr uint32_t kRetSubmit = 3;
inline constexpr uint32_t kRetUnlink = 4;
inline constexpr uint32_t kDirOut = 0;
inline constexpr uint32_t kDirIn = 1;
inline constexpr std::size_t kOpHeaderSize = 8;
inline constexpr std::size_t kBusIdSize = 32;
inline constexpr std::size_t kUrbHeaderSize = 48;
// Largest transfer this server takes or gives; a command asking for more
// data to follow is a protocol error.
inline constexpr uint32_t kMaxTransfer = 64 * 1024;

void PutU16(std::vector<uint8_t>& out, uint16_t value);
void PutU32(std::vector<uint8_t>& out, uint32_t value);
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);

// The operation phase's 8-byte header.
struct OpHeader {
  uint16_t version = 0;
  uint16_t code = 0;
  uint32_t status = 0;
};
OpHeader ParseOpHeader(const uint8_t* bytes);  // 8 bytes

// What an import reply and a device list tell about the exported device.
struct ExportedDevice {
  std::string path;   // up to 255 characters
  std::string busId;  // up to 31 characters
  uint32_t busNum = 1;
  uint32_t devNum = 1;
  uint32_t speed = 2;  // full speed
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t bcdDevice = 0;
  uint8_t deviceClass = 0;
  uint8_t deviceSubClass = 0;
  uint8_t deviceProtocol = 0;
  uint8_t configurationValue = 1;
  uint8_t numConfigurations = 1;
  struct Interface {
    uint8_t cls = 0;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
  };
  std::vector<Interface> interfaces;
};

// OP_REP_IMPORT: the header with status 0 and the device, or the header
// alone with status 1 (no such device, or not available now).
std::vector<uint8_t> EncodeImportReply(const ExportedDevice* device);
// OP_REP_DEVLIST with zero or one device.
std::vector<uint8_t> EncodeDevlistReply(const ExportedDevice* device);

// One command of the URB phase.
struct UrbCommand {
  uint32_t command = 0;  // kCmdSubmit or kCmdUnlink
  uint32_t seqnum = 0;
  uint32_t devid = 0;
  uint32_t direction = 0;
  uint32_t ep = 0;
  // Submit
  uint32_t transferFlags = 0;
  uint32_t bufferLength = 0;  // bytes asked for (IN) or carried (OUT)
  uint32_t interval = 0;
  std::array<uint8_t, 8> setup{};
  std::vector<uint8_t> data;  // OUT data
  // Unlink
  uint32_t unlinkSeqnum = 0;
};

// Cuts the URB phase's byte stream into commands. Holds at most one command
// plus whatever the last Feed brought: a command that announces more than
// kMaxTransfer bytes, an isochronous transfer or an unknown command is an
// error, after which the stream is not read further.
class UrbCommandParser {
 public:
  enum class Status { NeedMore, Ready, Error };
  void Feed(const uint8_t* bytes, std::size_t size);
  // The next complete command, if any; on Error, *error says why.
  Status Next(UrbCommand* command, std::string* error);
  std::size_t buffered() const { return m_buffer.size(); }

 private:
  std::vector<uint8_t> m_buffer;
  bool m_failed = false;
  std::string m_error;
};

// USBIP_RET_SUBMIT: status (0 or a negative errno), the IN data (empty for
// OUT transfers), actual_length (the IN data's size, or the OUT bytes taken).
std::vector<uint8_t> EncodeRetSubmit(uint32_t seqnum, int32_t status, const std::vector<uint8_t>& inData,
                                     uint32_t actualLength);
// USBIP_RET_UNLINK: status -ECONNRESET when the URB was still pending and is
// now cancelled, 0 when it had already completed.
std::vector<uint8_t> EncodeRetUnlink(uint32_t seqnum, int32_t status);
// A command as the host sends it (for tests and the attach helper).
std::vector<uint8_t> EncodeUrbCommand(const UrbCommand& command);

}  // namespace usbip
