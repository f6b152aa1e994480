/*
 * Runs one poll loop that owns the connections, the tablet and the pacer, so none of them needs a
 * lock; Stop reaches the loop from outside through a pipe. Listen must succeed before Run.
 * Received bytes go through OnReadable to the handler for the connection's state, answers collect
 * in its output buffer through Send, and Flush writes them to the socket. Reports enter from the
 * other side: Tick makes one when the pacer is due and gives it to a held transfer or, if there is
 * none, to m_reports, where OnSubmit picks it up. Handlers only mark a connection Closing; its
 * descriptor is closed at the end of the loop pass.
 */
#include "hil/UsbIpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "hil/ModelFile.h"

namespace {

constexpr std::size_t kMaxHeld = 64;  // held IN transfers per connection
// When full, the oldest report gives way to the newest. At 200 reports a second, 16 of them cover
// 80 ms.
constexpr std::size_t kMaxQueuedReports = 16;
constexpr std::size_t kMaxOutput = 1 << 20;  // unsent bytes per connection
// Checked only while no newline has arrived.
constexpr std::size_t kMaxControlLine = 256;
constexpr std::size_t kMaxConnections = 16;

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

// Members are initialised in the order the header declares them, so m_pacer, declared after
// m_options, reads the options already moved in. A rate outside 1 to 2000 is clamped, not refused.
UsbIpServer::UsbIpServer(VirtualModel model, Options options)
    : m_tablet(std::move(model), [this](const std::string& line) { Record(line); }),
      m_options(std::move(options)),
      m_pacer(std::clamp(m_options.rateHz, 1, 2000), std::chrono::microseconds(m_options.jitterUs)) {
  if (!m_options.logPath.empty()) m_log.open(m_options.logPath, std::ios::app);
  const std::size_t packetSize = m_options.packetSize;
  // Start from the smallest valid size, so that a configured size SetPacketSize refuses, such as
  // 11, leaves 12 in force.
  m_options.packetSize = kReportLength;
  SetPacketSize(packetSize);
}

// Without a size entry for the report endpoint, the upper limit equals the lower one and only
// kReportLength itself is accepted.
bool UsbIpServer::SetPacketSize(std::size_t size) {
  const auto& in = m_tablet.descriptors().inEndpointSizes;
  const auto it = in.find(m_tablet.descriptors().reportEndpoint);
  const std::size_t largest = it != in.end() ? it->second : kReportLength;
  if (size < kReportLength || size > largest) return false;
  m_options.packetSize = size;
  return true;
}

std::vector<uint8_t> UsbIpServer::NextPacket() {
  std::vector<uint8_t> packet = m_tablet.NextReport();
  // The max keeps resize from ever cutting a report short; it can only add filler.
  packet.resize(std::max(packet.size(), m_options.packetSize), 0xEE);
  return packet;
}

// Only queues the completion, so the caller has to flush. `held` is a reference: callers pass a
// copy, because they remove the entry from the connection's list first. A 14-byte packet for a
// 12-byte buffer goes out as 12 bytes with -EOVERFLOW, and still counts as a report sent.
void UsbIpServer::SendPacket(Connection& c, const Held& held, std::vector<uint8_t> packet) {
  int32_t status = 0;
  if (packet.size() > held.length) {
    // More than the host asked for: babble, the transfer fails with what fitted.
    Record("OVERFLOW ep=" + std::to_string(held.ep) + " packet=" + std::to_string(packet.size()) +
           " buffer=" + std::to_string(held.length));
    packet.resize(held.length);
    status = -EOVERFLOW;
  }
  const auto n = static_cast<uint32_t>(packet.size());
  Send(c, usbip::EncodeRetSubmit(held.seqnum, status, packet, n));
  ++m_reportsSent;
}

// Run must have returned before this. Descriptors still at -1 were never opened, so destruction
// also works after a failed or omitted Listen.
UsbIpServer::~UsbIpServer() {
  for (auto& c : m_connections) ::close(c->fd);
  if (m_listenFd >= 0) ::close(m_listenFd);
  for (int fd : m_wakePipe) {
    if (fd >= 0) ::close(fd);
  }
}

// On failure, what was opened so far stays in the members and is closed by the destructor.
bool UsbIpServer::Listen(std::string* error) {
  if (pipe(m_wakePipe) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  SetNonBlocking(m_wakePipe[0]);
  // A write to a full pipe would otherwise block Stop, which may be running in a signal handler.
  SetNonBlocking(m_wakePipe[1]);
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Lets a fixed port be bound again while connections of an earlier run linger in TIME_WAIT.
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(m_options.port);
  if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_listenFd, 8) != 0) {
    *error = std::string("listen on 127.0.0.1: ") + std::strerror(errno);
    return false;
  }
  // With port 0 the kernel chooses one, so the real number has to be read back for port().
  socklen_t size = sizeof address;
  getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &size);
  m_port = ntohs(address.sin_port);
  // A client may vanish between poll and accept; a blocking accept would then stall the whole
  // loop.
  SetNonBlocking(m_listenFd);
  return true;
}

// write is async-signal-safe. The byte is never read back, so a Stop that comes before Run polls
// is not lost. Before Listen there is no pipe and the call does nothing.
void UsbIpServer::Stop() {
  if (m_wakePipe[1] >= 0) {
    const char byte = 'q';
    [[maybe_unused]] const ssize_t n = write(m_wakePipe[1], &byte, 1);
  }
}

void UsbIpServer::Record(const std::string& line) {
  if (m_log.is_open()) {
    m_log << line << '\n';
    // Flushed line by line, so that the log can be read while the server runs.
    m_log.flush();
  }
}

// The Urb state is itself the mark of an active import. OnOperation refuses a second one, so the
// first match is the only one.
UsbIpServer::Connection* UsbIpServer::DeviceConnection() {
  for (auto& c : m_connections) {
    if (c->state == State::Urb) return c.get();
  }
  return nullptr;
}

// Returns 1 when poll fails for any reason but an interrupting signal.
int UsbIpServer::Run() {
  m_pacer.Start(std::chrono::steady_clock::now());
  while (!m_quit) {
    // Rebuilt on each pass: slot 0 is the listener, slot 1 the wake pipe, and connection i sits in
    // slot i + 2.
    std::vector<pollfd> fds;
    fds.push_back({m_listenFd, POLLIN, 0});
    fds.push_back({m_wakePipe[0], POLLIN, 0});
    for (auto& c : m_connections) {
      // POLLOUT is asked for only with output waiting; an idle socket is nearly always writable
      // and would make poll return at once.
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->output.empty() ? 0 : POLLOUT)), 0});
    }
    const auto now = std::chrono::steady_clock::now();
    // The cast drops fractions, so poll wakes early rather than late: 1.7 ms to go waits 1 ms, and
    // the last part of a millisecond is polled with timeout 0. An overdue report gives a negative
    // wait, clamped to 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_pacer.next() - now).count();
    const int timeout = static_cast<int>(std::clamp<long long>(wait, 0, 1000));
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      Record(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      Record("STOP");
      break;
    }
    // Connections in the order polled; new ones are appended after.
    const std::size_t polled = m_connections.size();
    for (std::size_t i = 0; i < polled; ++i) {
      Connection& c = *m_connections[i];
      const short events = fds[i + 2].revents;
      if (c.state == State::Closing) continue;
      if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !OnReadable(c)) continue;
      if ((events & POLLOUT) != 0 && !Flush(c)) continue;
    }
    // Takes one client per pass. If more are waiting, poll reports the listener again on the next
    // pass.
    if ((fds[0].revents & POLLIN) != 0) Accept();
    if (std::chrono::steady_clock::now() >= m_pacer.next()) {
      Tick();
      m_pacer.Advance(std::chrono::steady_clock::now());
    }
    // Connections that are done and have sent what they had.
    std::erase_if(m_connections, [](const std::unique_ptr<Connection>& c) {
      if (c->state == State::Closing && c->output.empty()) {
        ::close(c->fd);
        return true;
      }
      return false;
    });
  }
  return 0;
}

void UsbIpServer::Accept() {
  const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  // Accepted first and then closed, so the client sees the end of the connection and does not keep
  // the listener readable.
  if (m_connections.size() >= kMaxConnections) {
    ::close(fd);
    Record("REFUSED connection: too many");
    return;
  }
  const int one = 1;
  // Without this, Nagle's algorithm could hold back a small report until the previous one is
  // acknowledged, which would spoil the pacing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  m_connections.push_back(std::move(c));
}

// The state is tested before it is overwritten, so the line is logged once and only for an
// imported device. Dropping the output lets the sweep in Run close the descriptor in the same
// pass.
void UsbIpServer::Close(Connection& c, const char* why) {
  if (c.state == State::Urb) {
    Record(std::string("DEVICE CLOSED ") + why + " reports=" + std::to_string(m_reportsSent));
  }
  c.state = State::Closing;
  c.output.clear();
}

bool UsbIpServer::OnReadable(Connection& c) {
  uint8_t chunk[16384];
  // One read per pass keeps a busy client from starving the others; poll reports again whatever is
  // left. Hang-ups and errors also come here, and recv tells which it was.
  const ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Close(c, n == 0 ? "by the host" : "on a receive error");
    return false;
  }
  if (n < 0) return true;
  switch (c.state) {
    case State::Operation:
    case State::Control:
      c.input.insert(c.input.end(), chunk, chunk + n);
      return c.state == State::Operation ? OnOperation(c) : OnControl(c);
    case State::Urb:
      c.parser.Feed(chunk, static_cast<std::size_t>(n));
      return OnUrbs(c);
    case State::Closing:
      return false;
  }
  return false;
}

bool UsbIpServer::OnOperation(Connection& c) {
  // A USB/IP request begins with its binary version number, so these four letters cannot be
  // mistaken for one. With fewer than four bytes, neither kind is decided and the input waits.
  if (c.input.size() >= 4 && std::memcmp(c.input.data(), "CTRL", 4) == 0) {
    c.state = State::Control;
    return OnControl(c);
  }
  if (c.input.size() < usbip::kOpHeaderSize) return true;
  const usbip::OpHeader header = usbip::ParseOpHeader(c.input.data());
  if (header.version != usbip::kVersion) {
    Record("REFUSED operation: version " + std::to_string(header.version));
    Close(c, "bad version");
    return false;
  }
  if (header.code == usbip::kOpReqDevlist) {
    const usbip::ExportedDevice device = m_tablet.Exported(m_options.busId);
    Record("DEVLIST");
    // The list is empty while the tablet is unplugged or already imported.
    Send(c, usbip::EncodeDevlistReply(m_plugged && DeviceConnection() == nullptr ? &device : nullptr));
    c.state = State::Closing;
    return Flush(c);
  }
  if (header.code != usbip::kOpReqImport) {
    Record("REFUSED operation: code " + std::to_string(header.code));
    Close(c, "bad operation");
    return false;
  }
  if (c.input.size() < usbip::kOpHeaderSize + usbip::kBusIdSize) return true;
  const char* busIdField = reinterpret_cast<const char*>(c.input.data() + usbip::kOpHeaderSize);
  // The bus id is padded with NULs but may fill its field without a terminator, hence the bounded
  // length.
  const std::string busId(busIdField, strnlen(busIdField, usbip::kBusIdSize));
  const bool available = m_plugged && DeviceConnection() == nullptr && busId == m_options.busId;
  Record("IMPORT busid=" + busId + (available ? " accepted" : " refused"));
  if (!available) {
    Send(c, usbip::EncodeImportReply(nullptr));
    c.state = State::Closing;
    return Flush(c);
  }
  const usbip::ExportedDevice device = m_tablet.Exported(m_options.busId);
  Send(c, usbip::EncodeImportReply(&device));
  // The host may send its first URBs right behind the import request. Those bytes came in with the
  // same input and must go on to the parser, or the stream would lose its framing.
  std::vector<uint8_t> rest(c.input.begin() + static_cast<std::ptrdiff_t>(usbip::kOpHeaderSize + usbip::kBusIdSize),
                            c.input.end());
  c.input.clear();
  c.state = State::Urb;
  // Reports queued for an earlier import must not reach the new host.
  m_reports.clear();
  m_reportsSent = 0;
  if (!rest.empty()) {
    c.parser.Feed(rest.data(), rest.size());
    if (!OnUrbs(c)) return false;
  }
  return Flush(c);
}

bool UsbIpServer::OnControl(Connection& c) {
  const auto end = std::find(c.input.begin(), c.input.end(), '\n');
  if (end == c.input.end()) {
    if (c.input.size() > kMaxControlLine) {
      Record("REFUSED control: line too long");
      Close(c, "bad control");
      return false;
    }
    return true;
  }
  std::string line(c.input.begin() + 5 * (c.input.size() > 5), end);
  // Accepts lines ended with CR LF too.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string reply = "OK\n";
  if (line == "unplug") {
    Record("UNPLUG");
    m_plugged = false;
    if (Connection* device = DeviceConnection()) Close(*device, "by unplug");
  } else if (line == "replug") {
    Record("REPLUG");
    m_plugged = true;
  } else if (line.rfind("mark ", 0) == 0) {
    Record("MARK " + line.substr(5));
  } else if (line.rfind("jitter ", 0) == 0 || line.rfind("gap ", 0) == 0) {
    const bool jitter = line[0] == 'j';
    const std::string value = line.substr(line.find(' ') + 1);
    long number = 0;
    if (!ParseNumber(value.c_str(), 0, jitter ? 1000000 : 60000, &number)) {
      reply = "ERR bad number\n";
    } else if (jitter) {
      m_pacer.SetJitter(std::chrono::microseconds(number));
      // Logs what the pacer took, not what was asked: at 500 Hz the period is 2000 us, so 99999 is
      // logged as 1999.
      Record("JITTER " + std::to_string(m_pacer.jitter().count()) + " us");
    } else {
      m_pacer.AddPause(std::chrono::milliseconds(number));
      m_reports.clear();  // what the host has not fetched yet is not sent either
      Record("GAP " + value + " ms");
    }
  } else if (line.rfind("packet-size ", 0) == 0) {
    const std::string size = line.substr(12);
    // Checked before std::stoul, which throws on text without digits and on overflow, and would
    // also accept trailing characters.
    const bool digits = !size.empty() && size.size() <= 4 &&
                        std::all_of(size.begin(), size.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits && SetPacketSize(std::stoul(size))) {
      m_reports.clear();  // what was made before goes out no more
      Record("PACKET-SIZE " + size);
    } else {
      reply = "ERR packet size: 12 to the endpoint's wMaxPacketSize\n";
    }
  } else if (line == "quit") {
    Record("QUIT");
    // Run tests this only at the top of its loop, so the reply below is still sent first.
    m_quit = true;
  } else {
    reply = "ERR unknown command\n";
  }
  Send(c, std::vector<uint8_t>(reply.begin(), reply.end()));
  c.state = State::Closing;
  return Flush(c);
}

// Handles every complete command received so far, then flushes the answers together. A partial
// command stays in the parser until more bytes arrive.
bool UsbIpServer::OnUrbs(Connection& c) {
  usbip::UrbCommand command;
  std::string error;
  for (;;) {
    switch (c.parser.Next(&command, &error)) {
      case usbip::UrbCommandParser::Status::NeedMore:
        return Flush(c);
      case usbip::UrbCommandParser::Status::Error:
        Record("PROTOCOL ERROR " + error);
        Close(c, "on a protocol error");
        return false;
      case usbip::UrbCommandParser::Status::Ready:
        if (command.command == usbip::kCmdSubmit) {
          OnSubmit(c, command);
        } else {
          OnUnlink(c, command);
        }
        // The handlers return nothing, but a Send inside them may have closed the connection over
        // a full output.
        if (c.state == State::Closing) return false;
        break;
    }
  }
}

void UsbIpServer::OnSubmit(Connection& c, const usbip::UrbCommand& command) {
  if (command.ep == 0) {
    std::vector<uint8_t> out = command.direction == usbip::kDirOut ? command.data : std::vector<uint8_t>{};
    UsbReply reply = m_tablet.Control(command.setup, out);
    // An answer longer than the host's buffer is cut without an error, unlike a report packet: 18
    // bytes for a buffer of 8 return 8 with the status unchanged.
    if (command.direction == usbip::kDirIn && reply.data.size() > command.bufferLength) {
      reply.data.resize(command.bufferLength);
      reply.actualLength = command.bufferLength;
    }
    Send(c, usbip::EncodeRetSubmit(command.seqnum, reply.status, reply.data, reply.actualLength));
    return;
  }
  const bool knownIn = command.direction == usbip::kDirIn &&
                       std::any_of(m_tablet.descriptors().inEndpoints.begin(), m_tablet.descriptors().inEndpoints.end(),
                                   [&](const auto& entry) { return (entry.second & 0x0F) == command.ep; });
  if (!knownIn) {
    Record("SUBMIT ep=" + std::to_string(command.ep) + " dir=" + std::to_string(command.direction) + " stalled");
    Send(c, usbip::EncodeRetSubmit(command.seqnum, -EPIPE, {}, 0));
    return;
  }
  if (c.held.size() >= kMaxHeld) {
    Record("SUBMIT ep=" + std::to_string(command.ep) + " refused: too many held");
    Send(c, usbip::EncodeRetSubmit(command.seqnum, -ENOMEM, {}, 0));
    return;
  }
  c.held.push_back({command.seqnum, command.ep, command.bufferLength});
  // Reports wait in the queue only while no transfer is held for them, so the entry just added is
  // the one to complete, with the oldest report.
  if (!m_reports.empty() && command.ep == (m_tablet.descriptors().reportEndpoint & 0x0Fu)) {
    std::vector<uint8_t> packet = std::move(m_reports.front());
    m_reports.pop_front();
    const Held held = c.held.back();
    c.held.pop_back();
    SendPacket(c, held, std::move(packet));
  }
}

// A cancelled transfer gets no completion of its own, only this reply with -ECONNRESET. Status 0
// means it was not held any more, as when a report completed it before the unlink arrived.
void UsbIpServer::OnUnlink(Connection& c, const usbip::UrbCommand& command) {
  const auto it =
      std::find_if(c.held.begin(), c.held.end(), [&](const Held& h) { return h.seqnum == command.unlinkSeqnum; });
  const bool pending = it != c.held.end();
  if (pending) c.held.erase(it);
  Record("UNLINK seqnum=" + std::to_string(command.unlinkSeqnum) + (pending ? " cancelled" : " already done"));
  Send(c, usbip::EncodeRetUnlink(command.seqnum, pending ? -ECONNRESET : 0));
}

void UsbIpServer::Tick() {
  const uint8_t endpoint = m_tablet.descriptors().reportEndpoint;
  Connection* c = DeviceConnection();
  // Without an import no report is made, so the tablet's sequence does not move on while nobody is
  // connected.
  if (endpoint == 0 || c == nullptr) return;
  std::vector<uint8_t> packet = NextPacket();
  // Transfers are held in order of arrival, so the oldest one on the report endpoint is completed
  // first.
  const auto it =
      std::find_if(c->held.begin(), c->held.end(), [&](const Held& h) { return h.ep == (endpoint & 0x0Fu); });
  if (it == c->held.end()) {
    m_reports.push_back(std::move(packet));
    if (m_reports.size() > kMaxQueuedReports) m_reports.pop_front();
    return;
  }
  const Held held = *it;
  c->held.erase(it);
  SendPacket(*c, held, std::move(packet));
  // Sent at once; leaving it to POLLOUT would add another pass to the report's timing.
  Flush(*c);
}

void UsbIpServer::Send(Connection& c, const std::vector<uint8_t>& bytes) {
  if (c.state == State::Closing && !c.output.empty() && c.output.size() + bytes.size() > kMaxOutput) return;
  if (c.output.size() + bytes.size() > kMaxOutput) {
    Record("DROPPED connection: the host does not read");
    // Close also discards the unsent bytes, so callers that go on must look at the state.
    Close(c, "on a full output");
    return;
  }
  c.output.insert(c.output.end(), bytes.begin(), bytes.end());
}

bool UsbIpServer::Flush(Connection& c) {
  while (!c.output.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; the default SIGPIPE would end the
    // process.
    const ssize_t n = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      c.output.clear();
      Close(c, "on a send error");
      return false;
    }
    // send may take only part of the buffer; the rest moves to the front for the next round.
    c.output.erase(c.output.begin(), c.output.begin() + n);
  }
  return c.state != State::Closing;
}
