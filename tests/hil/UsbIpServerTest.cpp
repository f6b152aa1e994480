#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "hil/UsbIpServer.h"

namespace {

// A server on a free loopback port, run on its own thread; a log in a
// temporary file.
class UsbIpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/ostrelix-usbip-log-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    m_logPath = name;
    UsbIpServer::Options options;
    options.rateHz = 500;
    options.logPath = m_logPath;
    m_server = std::make_unique<UsbIpServer>(*VirtualModel::BuiltIn("hid-pen"), options);
    std::string error;
    ASSERT_TRUE(m_server->Listen(&error)) << error;
    m_thread = std::thread([this] { m_server->Run(); });
  }
  void TearDown() override {
    if (m_server) m_server->Stop();
    if (m_thread.joinable()) m_thread.join();
    std::remove(m_logPath.c_str());
  }

  int Connect() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(m_server->port());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
  }
  static void Send(int fd, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Exactly n bytes, or fewer when the server closed the connection.
  static std::vector<uint8_t> Receive(int fd, std::size_t n) {
    std::vector<uint8_t> bytes(n);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = recv(fd, bytes.data() + done, n - done, 0);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
  }
  static bool Closed(int fd) {
    uint8_t byte;
    return recv(fd, &byte, 1, 0) == 0;
  }
  // An import of bus id `busId`; the reply's status (or -1 without reply).
  int Import(int fd, const std::string& busId) {
    std::vector<uint8_t> request;
    usbip::PutU16(request, usbip::kVersion);
    usbip::PutU16(request, usbip::kOpReqImport);
    usbip::PutU32(request, 0);
    request.insert(request.end(), busId.begin(), busId.end());
    request.resize(40, 0);
    Send(fd, request);
    const std::vector<uint8_t> header = Receive(fd, 8);
    if (header.size() != 8) return -1;
    const auto status = static_cast<int>(usbip::ParseOpHeader(header.data()).status);
    if (status == 0) {
      EXPECT_EQ(Receive(fd, 312).size(), 312u);
    }
    return status;
  }
  std::string Control(const std::string& command) {
    const int fd = Connect();
    Send(fd, std::vector<uint8_t>(command.begin(), command.end()));
    const std::vector<uint8_t> answer = Receive(fd, 64);
    close(fd);
    return std::string(answer.begin(), answer.end());
  }
  static usbip::UrbCommand Submit(uint32_t seqnum, uint32_t direction, uint32_t ep, uint32_t length,
                                  std::array<uint8_t, 8> setup = {}) {
    usbip::UrbCommand c;
    c.command = usbip::kCmdSubmit;
    c.seqnum = seqnum;
    c.direction = direction;
    c.ep = ep;
    c.bufferLength = length;
    c.setup = setup;
    return c;
  }
  std::string Log() {
    std::ifstream in(m_logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string m_logPath;
  std::unique_ptr<UsbIpServer> m_server;
  std::thread m_thread;
};

TEST_F(UsbIpServerTest, ImportThenDescriptorsAndReports) {
  const int fd = Connect();
  ASSERT_EQ(Import(fd, "1-1"), 0);
  Send(fd, usbip::EncodeUrbCommand(Submit(1, usbip::kDirIn, 0, 64, {0x80, 0x06, 0, 0x01, 0, 0, 64, 0})));
  const std::vector<uint8_t> ret = Receive(fd, 48 + 18);
  ASSERT_EQ(ret.size(), 66u);
  EXPECT_EQ(usbip::GetU32(ret.data() + 4), 1u);
  EXPECT_EQ(usbip::GetU32(ret.data() + 24), 18u);
  EXPECT_EQ(ret[48 + 8] | ret[48 + 9] << 8, 0x256c);

  // An interrupt IN transfer completes with a 12-byte pen report.
  Send(fd, usbip::EncodeUrbCommand(Submit(2, usbip::kDirIn, 1, 64)));
  const std::vector<uint8_t> report = Receive(fd, 48 + 12);
  ASSERT_EQ(report.size(), 60u);
  EXPECT_EQ(usbip::GetU32(report.data() + 4), 2u);
  EXPECT_EQ(report[48], 8);

  // A transfer on the mouse interface's endpoint is held until unlinked.
  Send(fd, usbip::EncodeUrbCommand(Submit(3, usbip::kDirIn, 2, 64)));
  usbip::UrbCommand unlink;
  unlink.command = usbip::kCmdUnlink;
  unlink.seqnum = 4;
  unlink.unlinkSeqnum = 3;
  Send(fd, usbip::EncodeUrbCommand(unlink));
  // Reports of endpoint 1 may not come in between: none is held there.
  const std::vector<uint8_t> unlinked = Receive(fd, 48);
  ASSERT_EQ(unlinked.size(), 48u);
  EXPECT_EQ(usbip::GetU32(unlinked.data()), usbip::kRetUnlink);
  EXPECT_EQ(static_cast<int32_t>(usbip::GetU32(unlinked.data() + 20)), -ECONNRESET);
  close(fd);
}

TEST_F(UsbIpServerTest, UnplugClosesTheDeviceAndRefusesImportsUntilReplug) {
  const int fd = Connect();
  ASSERT_EQ(Import(fd, "1-1"), 0);
  const int second = Connect();
  EXPECT_EQ(Import(second, "1-1"), 1);  // one import at a time
  close(second);
  EXPECT_EQ(Control("CTRL unplug\n"), "OK\n");
  EXPECT_TRUE(Closed(fd));
  close(fd);
  const int refused = Connect();
  EXPECT_EQ(Import(refused, "1-1"), 1);
  close(refused);
  EXPECT_EQ(Control("CTRL replug\n"), "OK\n");
  const int again = Connect();
  EXPECT_EQ(Import(again, "1-1"), 0);
  const int wrongBus = Connect();
  EXPECT_EQ(Import(wrongBus, "2-1"), 1);
  close(wrongBus);
  close(again);
  EXPECT_EQ(Control("CTRL frobnicate\n"), "ERR unknown command\n");
  const std::string log = Log();
  EXPECT_NE(log.find("UNPLUG\n"), std::string::npos);
  EXPECT_LT(log.find("UNPLUG\n"), log.rfind("IMPORT busid=1-1 refused"));
  EXPECT_NE(log.find("REPLUG\n"), std::string::npos);
}

// The timing commands: their answers, what the log says, and a gap that
// holds the next report back (the tablet sent nothing for that long).
TEST_F(UsbIpServerTest, TimingCommandsSetJitterAndHoldReportsForAGap) {
  const struct {
    const char* command;
    const char* answer;
    const char* logged;  // nullptr: nothing
  } cases[] = {
      {"CTRL jitter 1500\n", "OK\n", "JITTER 1500 us\n"},
      {"CTRL jitter 99999\n", "OK\n", "JITTER 1999 us\n"},  // kept below the 2 ms period
      {"CTRL jitter 0\n", "OK\n", "JITTER 0 us\n"},
      {"CTRL jitter -3\n", "ERR bad number\n", nullptr},
      {"CTRL jitter 1.5\n", "ERR bad number\n", nullptr},
      {"CTRL jitter \n", "ERR bad number\n", nullptr},
      {"CTRL gap 70000\n", "ERR bad number\n", nullptr},
      {"CTRL gap x\n", "ERR bad number\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Control(c.command), c.answer);
    if (c.logged != nullptr) {
      EXPECT_NE(Log().rfind(c.logged), std::string::npos);
    }
  }
  EXPECT_EQ(Log().find("GAP"), std::string::npos);

  const int fd = Connect();
  ASSERT_EQ(Import(fd, "1-1"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reports queue up: none is asked for
  EXPECT_EQ(Control("CTRL gap 400\n"), "OK\n");
  const auto gap = std::chrono::steady_clock::now();
  // Reports made before the gap that the host had not fetched are dropped:
  // the first transfer asked for after it waits until the gap has passed
  // (less the time the command took to be answered).
  Send(fd, usbip::EncodeUrbCommand(Submit(1, usbip::kDirIn, 1, 64)));
  const std::vector<uint8_t> report = Receive(fd, 48 + 12);
  ASSERT_EQ(report.size(), 60u);
  EXPECT_EQ(usbip::GetU32(report.data() + 4), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - gap, std::chrono::milliseconds(300));
  EXPECT_NE(Log().find("GAP 400 ms\n"), std::string::npos);
  close(fd);
}

// Reports go out as packets of the size set: the 12 report bytes, then
// filler. A packet longer than the transfer's buffer fails it with
// -EOVERFLOW, as a host controller does, with the bytes that fitted.
TEST_F(UsbIpServerTest, ReportPacketsOfTheSetSizeOverflowASmallerBuffer) {
  const int fd = Connect();
  ASSERT_EQ(Import(fd, "1-1"), 0);
  const struct {
    int packetSize;
    uint32_t buffer;
    int32_t status;
    uint32_t length;
  } cases[] = {
      {12, 64, 0, 12}, {14, 64, 0, 14},          {64, 64, 0, 64},
      {12, 12, 0, 12}, {14, 12, -EOVERFLOW, 12}, {64, 12, -EOVERFLOW, 12},
  };
  uint32_t seqnum = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.packetSize) + " into " + std::to_string(c.buffer));
    ASSERT_EQ(Control("CTRL packet-size " + std::to_string(c.packetSize) + "\n"), "OK\n");
    Send(fd, usbip::EncodeUrbCommand(Submit(++seqnum, usbip::kDirIn, 1, c.buffer)));
    const std::vector<uint8_t> ret = Receive(fd, 48 + c.length);
    ASSERT_EQ(ret.size(), 48u + c.length);
    EXPECT_EQ(usbip::GetU32(ret.data() + 4), seqnum);
    EXPECT_EQ(static_cast<int32_t>(usbip::GetU32(ret.data() + 20)), c.status);
    EXPECT_EQ(usbip::GetU32(ret.data() + 24), c.length);
    EXPECT_EQ(ret[48], 8);  // the pen report comes first
    for (uint32_t i = 12; i < c.length; ++i) EXPECT_EQ(ret[48 + i], 0xEE) << i;
  }
  close(fd);
  // Sizes the endpoint cannot carry are refused and change nothing.
  for (const char* size : {"11", "65", "", "x", "99999"}) {
    EXPECT_EQ(Control(std::string("CTRL packet-size ") + size + "\n"),
              "ERR packet size: 12 to the endpoint's wMaxPacketSize\n")
        << size;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("PACKET-SIZE 14\n"), std::string::npos);
  EXPECT_NE(log.find("OVERFLOW ep=1 packet=64 buffer=12\n"), std::string::npos);
}

TEST_F(UsbIpServerTest, BadInputClosesOnlyItsConnection) {
  const std::vector<std::vector<uint8_t>> bad = {
      {0x01, 0x10, 0x80, 0x03, 0, 0, 0, 0},  // another protocol version
      {0x01, 0x11, 0x12, 0x34, 0, 0, 0, 0},  // unknown operation
  };
  for (const auto& bytes : bad) {
    const int fd = Connect();
    Send(fd, bytes);
    EXPECT_TRUE(Closed(fd));
    close(fd);
  }
  // A control line that never ends.
  {
    const int fd = Connect();
    const std::string line = "CTRL " + std::string(1000, 'x');
    Send(fd, std::vector<uint8_t>(line.begin(), line.end()));
    EXPECT_TRUE(Closed(fd));
    close(fd);
  }
  // An imported device sent an isochronous submit, then garbage.
  {
    const int fd = Connect();
    ASSERT_EQ(Import(fd, "1-1"), 0);
    usbip::UrbCommand iso = Submit(1, usbip::kDirIn, 1, 64);
    std::vector<uint8_t> bytes = usbip::EncodeUrbCommand(iso);
    bytes[35] = 4;  // number_of_packets
    Send(fd, bytes);
    EXPECT_TRUE(Closed(fd));
    close(fd);
  }
  // The server still serves a well-formed client.
  const int fd = Connect();
  ASSERT_EQ(Import(fd, "1-1"), 0);
  Send(fd, usbip::EncodeUrbCommand(Submit(9, usbip::kDirIn, 0, 4, {0x80, 0x06, 0, 0x03, 0, 0, 4, 0})));
  const std::vector<uint8_t> ret = Receive(fd, 48 + 4);
  ASSERT_EQ(ret.size(), 52u);
  EXPECT_EQ((std::vector<uint8_t>(ret.begin() + 48, ret.end())), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  close(fd);
  EXPECT_NE(Log().find("PROTOCOL ERROR isochronous"), std::string::npos);
}

}  // namespace
