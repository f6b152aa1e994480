// ostrelix-ble-peripheral: serves a Bluetooth virtual tablet model as a
// Bluetooth LE peripheral on one controller, through bluetoothd on the
// system bus.
//
//   ostrelix-ble-peripheral [--model NAME|FILE] [--adapter hciN] [--rate HZ]
//                           [--burst N] [--pen-after CODE] [--log FILE]
//                           [--control FIFO]
//
// Prints "ready ADDRESS" once its GATT application is registered (ADDRESS
// is the controller's), then advertises and serves until SIGTERM/SIGINT or
// "quit". --burst N: N pen reports each time pen notifications are turned
// on, then none (0, the default: no end). --pen-after CODE (hexadecimal):
// the pen comes into range, and its reports begin, once the command frame
// CD CODE was answered (by default as soon as pen notifications are on).
// The control FIFO (made when
// missing) takes one command per line:
//   drop     stop advertising and disconnect the connected devices
//   return   advertise again
//   mark T   write "MARK T" into the log
//   quit     unregister and end

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hil/BluezPeripheral.h"
#include "hil/ModelFile.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  (void)!write(g_signalPipe[1], &byte, 1);
}

int Usage() {
  std::fputs(
      "usage: ostrelix-ble-peripheral [--model NAME|FILE] [--adapter hciN] [--rate HZ] [--burst N]\n"
      "                               [--pen-after CODE] [--log FILE] [--control FIFO]\n",
      stderr);
  return 2;
}

// Reads the control FIFO's lines; opened for reading and writing so that a
// writer closing it is no end of file.
class ControlChannel {
 public:
  ControlChannel(const std::string& path, BluezPeripheral& peripheral) : m_peripheral(peripheral) {
    if (access(path.c_str(), F_OK) != 0) mkfifo(path.c_str(), 0600);
    m_fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
  }
  ~ControlChannel() {
    m_notifier.reset();
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }

 private:
  static constexpr std::size_t kMaxLine = 256;

  void OnReadable() {
    char buffer[512];
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n <= 0) return;
    m_pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
      const std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      Run(line);
    }
    if (m_pending.size() > kMaxLine) m_pending.clear();  // no line: nonsense is dropped
  }
  void Run(const std::string& line) {
    if (line == "drop") {
      m_peripheral.Drop();
    } else if (line == "return") {
      m_peripheral.Return();
    } else if (line.rfind("mark ", 0) == 0) {
      m_peripheral.Mark(QString::fromStdString(line.substr(5)));
    } else if (line == "quit") {
      QCoreApplication::quit();
    } else {
      m_peripheral.Log("CONTROL unknown command: " + line);
    }
  }

  BluezPeripheral& m_peripheral;
  int m_fd = -1;
  std::unique_ptr<QSocketNotifier> m_notifier;
  std::string m_pending;
};

}  // namespace

int main(int argc, char** argv) {
  std::string modelName = "ble-pen";
  std::string controlPath;
  BluezPeripheral::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long number = 0;
    if (arg == "--model" && hasValue) {
      modelName = argv[++i];
    } else if (arg == "--adapter" && hasValue) {
      // An adapter name, not a path: it becomes part of object paths.
      options.adapter = QString::fromLocal8Bit(argv[++i]);
      static const QRegularExpression kAdapterName(QStringLiteral("^hci[0-9]{1,3}$"));
      if (!kAdapterName.match(options.adapter).hasMatch()) return Usage();
    } else if (arg == "--rate" && hasValue) {
      if (!ParseNumber(argv[++i], 1, 1000, &number)) return Usage();
      options.rateHz = static_cast<int>(number);
    } else if (arg == "--burst" && hasValue) {
      if (!ParseNumber(argv[++i], 0, 1000000, &number)) return Usage();
      options.burst = static_cast<uint64_t>(number);
    } else if (arg == "--pen-after" && hasValue) {
      char* end = nullptr;
      const unsigned long code = std::strtoul(argv[++i], &end, 16);
      if (end == argv[i] || *end != '\0' || code > 0xFF) return Usage();
      options.penAfter = static_cast<int>(code);
    } else if (arg == "--log" && hasValue) {
      options.logPath = argv[++i];
    } else if (arg == "--control" && hasValue) {
      controlPath = argv[++i];
    } else {
      return Usage();
    }
  }
  std::string error;
  std::optional<VirtualModel> model = LoadModelNamedOrFile(modelName, &error);
  if (!model) {
    std::fprintf(stderr, "ostrelix-ble-peripheral: %s\n", error.c_str());
    return 2;
  }
  if (!model->bluetooth || model->hid.empty()) {
    std::fprintf(stderr, "ostrelix-ble-peripheral: %s is not a Bluetooth model with a HID interface\n",
                 model->name.c_str());
    return 2;
  }

  QCoreApplication app(argc, argv);
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  BluezPeripheral peripheral(std::move(*model), options, QDBusConnection::systemBus());
  QString startError;
  if (!peripheral.Start(&startError)) {
    std::fprintf(stderr, "ostrelix-ble-peripheral: %s\n", qPrintable(startError));
    return 1;
  }
  std::unique_ptr<ControlChannel> control;
  if (!controlPath.empty()) {
    control = std::make_unique<ControlChannel>(controlPath, peripheral);
    if (!control->ok()) {
      std::fprintf(stderr, "ostrelix-ble-peripheral: cannot open the control FIFO %s\n", controlPath.c_str());
      return 1;
    }
  }
  const int code = QCoreApplication::exec();
  peripheral.Shutdown();
  return code;
}
