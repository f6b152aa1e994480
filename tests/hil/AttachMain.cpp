// ostrelix-usbip-attach: the guest side of the USB/IP link.
//
//   ostrelix-usbip-attach HOST PORT BUSID
//     imports BUSID from the server and hands the connection to vhci-hcd
//     (written to /sys/devices/platform/vhci_hcd.0/attach as
//     "<port> <socket fd> <devid> <speed>"); prints "attached port=N".
//   ostrelix-usbip-attach --control HOST PORT COMMAND...
//     sends one command line to the server and prints its answer.
// Exit status 0 on success, 1 on failure (with a line on stderr).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hil/UsbIpProtocol.h"

namespace {

// Both the port table (status) and the attach request are files in this directory.
constexpr const char* kVhci = "/sys/devices/platform/vhci_hcd.0";

// Returns the exit status so that callers can report and leave in one statement.
int Fail(const std::string& why) {
  std::fprintf(stderr, "ostrelix-usbip-attach: %s\n", why.c_str());
  return 1;
}

// Takes a numeric IPv4 address only, as inet_pton resolves no names. Returns a connected socket
// that the caller owns, or -1.
int Connect(const char* host, const char* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  if (fd < 0 || inet_pton(AF_INET, host, &address.sin_addr) != 1) return -1;
  // Limits each later read to five seconds, so a silent server ends in an error instead of a hang.
  // main lifts this limit before handing the socket over.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// TCP may deliver a record in pieces, so reading goes on until size bytes are in. A closed
// connection, an error or the receive timeout gives false, with the buffer possibly partly filled.
bool ReadAll(int fd, uint8_t* buffer, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A write may accept only part of the data; the loop sends the rest from where it stopped.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The first free port of the high-speed hub (full- and high-speed devices).
int FreePort() {
  std::ifstream status(std::string(kVhci) + "/status");
  std::string line;
  std::getline(status, line);  // header
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string hub;
    int port = 0;
    int state = 0;
    fields >> hub >> port >> state;
    // A row whose first three columns do not parse is skipped. Port 0 is a valid result, which is
    // why failure is -1.
    if (fields && hub == "hs" && state == 4) return port;  // 4: free
  }
  return -1;
}

int Control(const char* host, const char* port, int argc, char** argv) {
  // The words are joined by single spaces and ended by a newline: the arguments a and b become
  // "CTRL a b".
  std::string line = "CTRL";
  for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  line += "\n";
  const int fd = Connect(host, port);
  if (fd < 0) return Fail("cannot connect");
  if (!WriteAll(fd, line.data(), line.size())) return Fail("cannot send");
  char answer[64] = {};
  // Reading one byte less than the zero-filled array holds keeps the answer terminated for fputs
  // and strncmp.
  const ssize_t n = read(fd, answer, sizeof answer - 1);
  close(fd);
  if (n <= 0) return Fail("no answer");
  std::fputs(answer, stdout);
  // Whatever the server says is printed, but only an answer starting with OK counts as success.
  return std::strncmp(answer, "OK", 2) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--control") == 0) return Control(argv[2], argv[3], argc - 4, argv + 4);
  if (argc != 4) {
    std::fputs("usage: ostrelix-usbip-attach HOST PORT BUSID | --control HOST PORT COMMAND...\n", stderr);
    return 2;
  }
  const std::string busId = argv[3];
  // The id must be shorter than its field so that at least one padding zero ends it.
  if (busId.size() >= usbip::kBusIdSize) return Fail("bus id too long");
  const int fd = Connect(argv[1], argv[2]);
  if (fd < 0) return Fail("cannot connect");
  std::vector<uint8_t> request;
  usbip::PutU16(request, usbip::kVersion);
  usbip::PutU16(request, usbip::kOpReqImport);
  usbip::PutU32(request, 0);
  request.insert(request.end(), busId.begin(), busId.end());
  // Pads the id with zeros to its fixed width; the server expects the full-sized request whatever
  // the id's length.
  request.resize(usbip::kOpHeaderSize + usbip::kBusIdSize, 0);
  if (!WriteAll(fd, request.data(), request.size())) return Fail("cannot send the import request");
  uint8_t header[usbip::kOpHeaderSize];
  if (!ReadAll(fd, header, sizeof header)) return Fail("no import reply");
  const usbip::OpHeader reply = usbip::ParseOpHeader(header);
  // Checked before reading further, because a refusal brings no device record and the next read
  // would wait in vain.
  if (reply.code != usbip::kOpRepImport || reply.status != 0) return Fail("import refused");
  uint8_t device[312];
  // The whole record must be consumed even though three numbers are used: leftover bytes would
  // reach the kernel as the start of the USB traffic.
  if (!ReadAll(fd, device, sizeof device)) return Fail("short import reply");
  const uint32_t busNum = usbip::GetU32(device + 288);
  const uint32_t devNum = usbip::GetU32(device + 292);
  const uint32_t speed = usbip::GetU32(device + 296);
  // Zero means no timeout. The option stays with the socket, so without this a device idle for
  // five seconds could break the kernel's link.
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  const int port = FreePort();
  if (port < 0) return Fail("no free vhci port");
  std::ofstream attach(std::string(kVhci) + "/attach");
  // The device id packs the bus number into the upper 16 bits: bus 1, device 2 gives 65538. The
  // descriptor number means something only in this process, so the write has to happen here while
  // the socket is open.
  attach << port << ' ' << fd << ' ' << (busNum << 16 | devNum) << ' ' << speed;
  // The text reaches the kernel at the flush, so a failed open or a rejected attach can be seen
  // only after it. Once attached, the kernel holds its own reference to the socket and the link
  // outlives this program.
  attach.flush();
  if (!attach) return Fail("the kernel refused the attach");
  std::printf("attached port=%d\n", port);
  return 0;
}
