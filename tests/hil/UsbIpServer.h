#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hil/ReportPacer.h"
#include "hil/UsbIpProtocol.h"
#include "hil/UsbTablet.h"

// A USB/IP device server for one virtual tablet, on 127.0.0.1 only.
//
// A client (the kernel's vhci-hcd through an attach tool) imports the device
// with OP_REQ_IMPORT and then exchanges URBs over the same connection: control
// transfers are answered at once by the UsbTablet, interrupt IN transfers on
// the report endpoint are held until the next report (one every 1000 / rate
// ms, moved by up to +/- jitter; see ReportPacer), other IN transfers are
// held until unlinked. Each report goes out as one packet of the packet
// size: the 12 report bytes, then filler bytes 0xEE. As on a real bus, a
// packet longer than the transfer's buffer fails the transfer with
// -EOVERFLOW (the host controller's babble), carrying as much as fitted. At
// most one import is
// active; the device is gone for the client when its connection closes.
//
// A connection that begins with "CTRL " carries one command line instead:
//   unplug  the device connection is closed (the host sees the tablet pulled
//           out) and imports are refused until replug
//   replug  imports are accepted again (the host attaches the device anew)
//   mark T  writes "MARK T" into the request log
//   jitter US  each report interval from now on is moved by up to +/- US
//           microseconds (0: none; kept below the period)
//   gap MS  the next report comes MS milliseconds late, and none in between:
//           reports made earlier that the host has not fetched yet are
//           dropped, so the host sees nothing for at least that long
//   packet-size N  reports go out as N-byte packets from now on (12 to
//           the report endpoint's wMaxPacketSize)
//   quit    the server ends
// and gets "OK" or "ERR <why>" back.
//
// Every request, import, unlink and cue is written as one line to the log.
// A malformed message or one that would take more than usbip::kMaxTransfer
// bytes closes its connection; held transfers and unsent output are bounded.
class UsbIpServer {
 public:
  struct Options {
    std::string busId = "1-1";
    uint16_t port = 0;  // 0: any free port
    int rateHz = 200;
    int jitterUs = 0;
    std::size_t packetSize = 12;  // bytes per report packet; see SetPacketSize
    std::string logPath;          // empty: no log file
  };

  UsbIpServer(VirtualModel model, Options options);
  ~UsbIpServer();
  UsbIpServer(const UsbIpServer&) = delete;
  UsbIpServer& operator=(const UsbIpServer&) = delete;

  // Binds and listens; false with *error when that fails.
  bool Listen(std::string* error);
  uint16_t port() const { return m_port; }
  // Serves until "quit" or Stop(); returns 0.
  int Run();
  // Any thread or a signal handler.
  void Stop();
  // Packets of `size` bytes from now on; false (nothing changed) unless 12
  // <= size <= the report endpoint's wMaxPacketSize.
  bool SetPacketSize(std::size_t size);

 private:
  enum class State { Operation, Urb, Control, Closing };
  struct Held {
    uint32_t seqnum = 0;
    uint32_t ep = 0;
    uint32_t length = 0;
  };
  struct Connection {
    int fd = -1;
    State state = State::Operation;
    std::vector<uint8_t> input;  // operation and control phases
    usbip::UrbCommandParser parser;
    std::vector<uint8_t> output;
    std::deque<Held> held;  // URB phase
  };

  void Accept();
  // False when the connection is to be closed now.
  bool OnReadable(Connection& c);
  bool OnOperation(Connection& c);
  bool OnControl(Connection& c);
  bool OnUrbs(Connection& c);
  void OnSubmit(Connection& c, const usbip::UrbCommand& command);
  void OnUnlink(Connection& c, const usbip::UrbCommand& command);
  void Tick();
  std::vector<uint8_t> NextPacket();
  // Completes a held IN transfer with one packet.
  void SendPacket(Connection& c, const Held& held, std::vector<uint8_t> packet);
  void Send(Connection& c, const std::vector<uint8_t>& bytes);
  bool Flush(Connection& c);
  void Close(Connection& c, const char* why);
  void Record(const std::string& line);
  Connection* DeviceConnection();

  UsbTablet m_tablet;
  Options m_options;
  std::ofstream m_log;
  int m_listenFd = -1;
  int m_wakePipe[2] = {-1, -1};
  uint16_t m_port = 0;
  bool m_plugged = true;
  bool m_quit = false;
  std::vector<std::unique_ptr<Connection>> m_connections;
  std::deque<std::vector<uint8_t>> m_reports;  // made while no transfer was held
  uint64_t m_reportsSent = 0;
  ReportPacer m_pacer;
};
