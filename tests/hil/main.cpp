// ostrelix-usbip-server: serves a virtual tablet model over USB/IP on
// 127.0.0.1, for a kernel that attaches it through vhci-hcd.
//
//   ostrelix-usbip-server [--model NAME|FILE] [--port N] [--rate HZ]
//                         [--jitter US] [--packet-size N] [--busid ID] [--log FILE]
//   ostrelix-usbip-server --relay PORT
//
// The first form prints "listening 127.0.0.1:PORT" once it accepts
// connections, then serves until a "quit" command or SIGTERM/SIGINT;
// --jitter moves each report interval by up to +/- US microseconds. The
// relay form copies bytes between its standard input (a socket, as qemu's
// guestfwd cmd: hands it over) and 127.0.0.1:PORT, one connection per run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hil/ModelFile.h"
#include "hil/UsbIpServer.h"

namespace {

UsbIpServer* g_server = nullptr;

void OnSignal(int) {
  if (g_server != nullptr) g_server->Stop();
}

int Relay(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  // Standard input is the guest's end; it may be a socket or a pipe pair.
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
  char buffer[65536];
  for (;;) {
    if (poll(fds, 2, -1) < 0) return 1;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) return 0;
      const int to = i == 0 ? fd : STDOUT_FILENO;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
        if (w <= 0) return 0;
        done += w;
      }
    }
  }
}

int Usage() {
  std::fputs(
      "usage: ostrelix-usbip-server [--model NAME|FILE] [--port N] [--rate HZ] [--jitter US] [--packet-size N] "
      "[--busid ID]\n"
      "                             [--log FILE]\n"
      "       ostrelix-usbip-server --relay PORT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modelName = "hid-pen";
  UsbIpServer::Options options;
  std::size_t packetSize = kReportLength;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long number = 0;
    if (arg == "--relay" && hasValue) {
      if (!ParseNumber(argv[++i], 1, 65535, &number)) return Usage();
      return Relay(static_cast<uint16_t>(number));
    } else if (arg == "--model" && hasValue) {
      modelName = argv[++i];
    } else if (arg == "--port" && hasValue) {
      if (!ParseNumber(argv[++i], 0, 65535, &number)) return Usage();
      options.port = static_cast<uint16_t>(number);
    } else if (arg == "--rate" && hasValue) {
      if (!ParseNumber(argv[++i], 1, 2000, &number)) return Usage();
      options.rateHz = static_cast<int>(number);
    } else if (arg == "--jitter" && hasValue) {
      if (!ParseNumber(argv[++i], 0, 1000000, &number)) return Usage();
      options.jitterUs = static_cast<int>(number);
    } else if (arg == "--packet-size" && hasValue) {
      // Checked against the report endpoint once the model is known.
      if (!ParseNumber(argv[++i], 1, 65535, &number)) return Usage();
      packetSize = static_cast<std::size_t>(number);
    } else if (arg == "--busid" && hasValue) {
      options.busId = argv[++i];
      if (options.busId.empty() || options.busId.size() >= usbip::kBusIdSize) return Usage();
    } else if (arg == "--log" && hasValue) {
      options.logPath = argv[++i];
    } else {
      return Usage();
    }
  }
  std::string error;
  std::optional<VirtualModel> model = LoadModelNamedOrFile(modelName, &error);
  if (!model) {
    std::fprintf(stderr, "ostrelix-usbip-server: %s\n", error.c_str());
    return 2;
  }
  UsbIpServer server(std::move(*model), options);
  if (!server.SetPacketSize(packetSize)) {
    std::fprintf(stderr, "ostrelix-usbip-server: --packet-size: 12 to the report endpoint's wMaxPacketSize\n");
    return 2;
  }
  if (!server.Listen(&error)) {
    std::fprintf(stderr, "ostrelix-usbip-server: %s\n", error.c_str());
    return 1;
  }
  g_server = &server;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("listening 127.0.0.1:%u\n", server.port());
  std::fflush(stdout);
  return server.Run();
}
