/*
 * Plays a tablet towards BlueZ over D-Bus. Start exports the object tree and watches for
 * org.bluez; its arrival runs OnBluezUp, then Register, whose successful reply leads on to
 * RegisterAdvertisement. Calls from bluetoothd reach HandleCall through ObjectTree and are passed
 * on to the BleGattApplication; values go back out through Notify as signals. A timer paces the
 * pen stream, which HandleCall starts and which ends on unsubscribing, a lost link, a finished
 * burst, shutdown or BlueZ leaving. m_bluezUp, m_advertising and m_away decide whether to
 * advertise, and m_generation ties a pending reply to the BlueZ run it was asked of.
 */
#include "hil/BluezPeripheral.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QThread>
#include <algorithm>

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

const QString kBluez = QStringLiteral("org.bluez");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kService = QStringLiteral("org.bluez.GattService1");
const QString kCharacteristic = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kDescriptor = QStringLiteral("org.bluez.GattDescriptor1");
const QString kAdvertisement = QStringLiteral("org.bluez.LEAdvertisement1");
// The advertisement and agent paths below must stay under this root: the tree is registered for
// its subpaths, so calls to a path elsewhere would not reach HandleCall.
const QString kRoot = QStringLiteral("/ostrelix/tablet");
const QString kAdvertisementPath = QStringLiteral("/ostrelix/tablet/advertisement0");
const QString kAgent = QStringLiteral("org.bluez.Agent1");
const QString kAgentPath = QStringLiteral("/ostrelix/tablet/agent");
constexpr int kRegisterAttempts = 50;  // adapters appear a little after bluetoothd
constexpr int kRegisterRetryMs = 200;
// Bounds the blocking calls outside Shutdown too, except Disconnect in Drop. The event loop stands
// still during such a call, so this is also the longest stall one of them can cause.
constexpr int kShutdownTimeoutMs = 1000;
constexpr int kMaxReportsPerTick = 20;  // a stalled loop catches up, but not in one flood

QString Uuid(uint16_t uuid) {
  return QString::fromStdString(BluetoothUuidText(uuid));
}

QStringList Flags(const std::vector<std::string>& flags) {
  QStringList list;
  for (const std::string& f : flags) list << QString::fromStdString(f);
  return list;
}

// The options map sits at a different place in each method: ReadValue(options) has it at 0,
// WriteValue(value, options) at 1. A call without it, such as StartNotify, gives an empty map, so
// the callers' defaults apply.
QVariantMap CallOptions(const QDBusMessage& message, int index) {
  if (message.arguments().size() <= index) return {};
  return qdbus_cast<QVariantMap>(message.arguments().at(index));
}

// Hands every call under the root path to the peripheral.
class ObjectTree final : public QDBusVirtualObject {
 public:
  explicit ObjectTree(BluezPeripheral& owner) : m_owner(owner) {}
  QString introspect(const QString& path) const override { return m_owner.Introspect(path); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    return m_owner.HandleCall(message, connection);
  }

 private:
  // The owner holds this tree in m_tree, so the reference stays valid for as long as the tree
  // exists.
  BluezPeripheral& m_owner;
};

}  // namespace

BluezPeripheral::BluezPeripheral(VirtualModel model, Options options, QDBusConnection bus)
    : m_options(std::move(options)), m_bus(std::move(bus)) {
  // QtDBus can only marshal the nested maps of the GetManagedObjects reply once their types are
  // registered.
  qDBusRegisterMetaType<InterfaceMap>();
  qDBusRegisterMetaType<ObjectMap>();
  // The clock and the log file come before m_app, because the callback given to m_app writes
  // through Log, which uses both. Log times count from here.
  m_clock.start();
  if (!m_options.logPath.empty()) m_log = std::fopen(m_options.logPath.c_str(), "w");
  m_app = std::make_unique<BleGattApplication>(
      std::move(model), kRoot.toStdString(), [this](const std::string& line) { Log(line); },
      [this](const std::string& path, const std::vector<uint8_t>& value) { Notify(path, value); });
  m_penTimer.setTimerType(Qt::PreciseTimer);
  // Ticks come at twice the report rate, so a report waits about half a period at most: 200/s
  // gives 500 / 200 = 2 ms. The inner max keeps a rate of 0 from dividing by zero; the outer one
  // turns the 0 that 1000/s gives into 1 ms.
  m_penTimer.setInterval(std::max(1, 500 / std::max(1, m_options.rateHz)));
  connect(&m_penTimer, &QTimer::timeout, this, &BluezPeripheral::OnPenTick);
}

BluezPeripheral::~BluezPeripheral() {
  if (m_log != nullptr) std::fclose(m_log);
}

// Does nothing without a log file, whether none was asked for or it could not be opened. Each line
// is flushed, so the file is up to date while the process runs and after it is killed.
void BluezPeripheral::Log(const std::string& line) {
  if (m_log == nullptr) return;
  std::fprintf(m_log, "[%9.3f] %s\n", static_cast<double>(m_clock.nsecsElapsed()) / 1e9, line.c_str());
  std::fflush(m_log);
}

bool BluezPeripheral::Start(QString* error) {
  if (!m_bus.isConnected()) {
    *error = QStringLiteral("no system bus: ") + m_bus.lastError().message();
    return false;
  }
  // The tree has to be exported before BlueZ is told of it, since BlueZ reads the objects while it
  // handles the registration.
  m_tree = std::make_unique<ObjectTree>(*this);
  if (!m_bus.registerVirtualObject(kRoot, m_tree.get(), QDBusConnection::SubPath)) {
    *error = QStringLiteral("cannot export ") + kRoot + QStringLiteral(": ") + m_bus.lastError().message();
    return false;
  }
  // Watching begins before the check for a running BlueZ at the end of Start, so an arrival
  // between the two is not missed. If both report the same arrival, the m_bluezUp test in
  // OnBluezUp drops the second.
  auto* watcher = new QDBusServiceWatcher(
      kBluez, m_bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { OnBluezUp(); });
  connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { OnBluezDown(); });
  // The empty path subscribes to the signals of every BlueZ object; OnPropertiesChanged picks out
  // the devices. The slot is named by a string, so its name and signature must match the
  // declaration under private slots.
  m_bus.connect(kBluez, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(OnPropertiesChanged(QDBusMessage)));
  Log("START adapter=" + m_options.adapter.toStdString() + " rate=" + std::to_string(m_options.rateHz) +
      " burst=" + std::to_string(m_options.burst) + " pen_after=" + std::to_string(m_options.penAfter));
  if (m_bus.interface()->isServiceRegistered(kBluez)) OnBluezUp();
  return true;
}

void BluezPeripheral::OnBluezUp() {
  if (m_bluezUp) return;
  m_bluezUp = true;
  // Arrivals and departures both count: up gives 1, down 2, up again 3. A reply or retry timer
  // that captured 1 matches neither later value and is dropped instead of acting on the new
  // bluetoothd.
  ++m_generation;
  Log("BLUEZ UP");
  Register(0);
}

void BluezPeripheral::OnBluezDown() {
  if (!m_bluezUp) return;
  m_bluezUp = false;
  // A bluetoothd that starts later knows nothing of the old advertisement. Were this left true,
  // RegisterAdvertisement would return early and the tablet would stay invisible.
  m_advertising = false;
  ++m_generation;
  StopPenStream();
  m_app->StopAllNotifications();
  Log("BLUEZ GONE");
}

void BluezPeripheral::Register(int attempt) {
  // Power the adapter on, then register the application and advertise.
  // bluetoothd lists its adapters a little after it takes its name: until
  // then the calls fail and are tried again.
  const uint64_t generation = m_generation;
  QDBusMessage power = QDBusMessage::createMethodCall(kBluez, AdapterPath(), kProperties, QStringLiteral("Set"));
  power << QStringLiteral("org.bluez.Adapter1") << QStringLiteral("Powered")
        << QVariant::fromValue(QDBusVariant(QVariant(true)));
  // The reply is not looked at here: without the adapter, RegisterApplication on the same path
  // fails as well, and the retry sets the power again.
  m_bus.call(power, QDBus::Block, kShutdownTimeoutMs);
  // Once per BlueZ arrival is enough: the agent manager lives at /org/bluez, not on the adapter,
  // so it does not depend on the adapter the retries wait for.
  if (attempt == 0) RegisterAgent();
  QDBusMessage call = QDBusMessage::createMethodCall(kBluez, AdapterPath(), QStringLiteral("org.bluez.GattManager1"),
                                                     QStringLiteral("RegisterApplication"));
  call << QVariant::fromValue(QDBusObjectPath(kRoot)) << QVariantMap();
  // This call must not block. BlueZ calls GetManagedObjects on our root before it replies, and
  // only a running event loop can answer that; with a blocking call both sides would wait for each
  // other until the timeout.
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt, generation] {
    watcher->deleteLater();
    if (generation != m_generation) return;
    const QDBusPendingReply<> reply = *watcher;
    if (reply.isError()) {
      // Attempts run from 0 to 49 with 49 waits of 200 ms between them, so about 10 s of waiting
      // plus the time of the calls themselves. After the last one only the next BlueZ arrival
      // starts over.
      if (attempt + 1 < kRegisterAttempts) {
        QTimer::singleShot(kRegisterRetryMs, this, [this, attempt, generation] {
          if (generation == m_generation) Register(attempt + 1);
        });
      } else {
        Log("REGISTER FAILED " + reply.error().name().toStdString() + " " + reply.error().message().toStdString());
      }
      return;
    }
    Log("REGISTERED application");
    // The ready line goes to stdout once per process, not again when BlueZ restarts. It is flushed
    // because stdout into a pipe is buffered in blocks and a reader would otherwise wait for it.
    if (!m_announced) {
      QDBusMessage get = QDBusMessage::createMethodCall(kBluez, AdapterPath(), kProperties, QStringLiteral("Get"));
      get << QStringLiteral("org.bluez.Adapter1") << QStringLiteral("Address");
      const QDBusMessage address = m_bus.call(get, QDBus::Block, kShutdownTimeoutMs);
      const QString text = address.arguments().isEmpty()
                               ? QString()
                               : address.arguments().at(0).value<QDBusVariant>().variant().toString();
      std::printf("ready %s\n", qPrintable(text));
      std::fflush(stdout);
      Log("ADDRESS " + text.toStdString());
      m_announced = true;
    }
    // After a Drop the application is still registered, but advertising waits for Return.
    if (!m_away) RegisterAdvertisement();
  });
}

void BluezPeripheral::RegisterAgent() {
  // The tablet has no keys and no display: it pairs by Just Works, and the
  // default agent confirms for it (bluetoothd asks an agent before it
  // accepts Just Works as the responder).
  QDBusMessage add = QDBusMessage::createMethodCall(
      kBluez, QStringLiteral("/org/bluez"), QStringLiteral("org.bluez.AgentManager1"), QStringLiteral("RegisterAgent"));
  add << QVariant::fromValue(QDBusObjectPath(kAgentPath)) << QStringLiteral("NoInputNoOutput");
  const QDBusMessage added = m_bus.call(add, QDBus::Block, kShutdownTimeoutMs);
  // Being the default is what makes BlueZ ask this agent about pairing that a station begins; an
  // agent that is merely registered serves the requests of its own client.
  QDBusMessage make =
      QDBusMessage::createMethodCall(kBluez, QStringLiteral("/org/bluez"), QStringLiteral("org.bluez.AgentManager1"),
                                     QStringLiteral("RequestDefaultAgent"));
  make << QVariant::fromValue(QDBusObjectPath(kAgentPath));
  const QDBusMessage made = m_bus.call(make, QDBus::Block, kShutdownTimeoutMs);
  const bool ok = added.type() == QDBusMessage::ReplyMessage && made.type() == QDBusMessage::ReplyMessage;
  Log(ok ? std::string("AGENT registered")
         : "AGENT FAILED " + added.errorName().toStdString() + " " + made.errorName().toStdString());
}

void BluezPeripheral::RegisterAdvertisement() {
  if (!m_bluezUp || m_advertising) return;
  const uint64_t generation = m_generation;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kBluez, AdapterPath(), QStringLiteral("org.bluez.LEAdvertisingManager1"),
                                     QStringLiteral("RegisterAdvertisement"));
  call << QVariant::fromValue(QDBusObjectPath(kAdvertisementPath)) << QVariantMap();
  // Set before the reply arrives, so that a Return in the meantime does not register the same path
  // twice. An error reply takes it back. The call is asynchronous for the same reason as
  // RegisterApplication: BlueZ reads the advertisement's properties before it answers.
  m_advertising = true;
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != m_generation) return;
    const QDBusPendingReply<> reply = *watcher;
    if (reply.isError()) {
      m_advertising = false;
      Log("ADVERTISE FAILED " + reply.error().name().toStdString() + " " + reply.error().message().toStdString());
      return;
    }
    Log("ADVERTISING");
  });
}

void BluezPeripheral::Drop() {
  Log("DROP");
  // Set even when BlueZ is down, so that a Drop then still holds back the advertisement when BlueZ
  // comes back. Advertising is stopped before the links are cut; otherwise a station could
  // reconnect at once.
  m_away = true;
  if (!m_bluezUp) return;
  if (m_advertising) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBluez, AdapterPath(), QStringLiteral("org.bluez.LEAdvertisingManager1"),
                                       QStringLiteral("UnregisterAdvertisement"));
    call << QVariant::fromValue(QDBusObjectPath(kAdvertisementPath));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kShutdownTimeoutMs);
    m_advertising = false;
    Log(reply.type() == QDBusMessage::ErrorMessage ? "ADVERTISING STOP FAILED " + reply.errorName().toStdString()
                                                   : std::string("ADVERTISING STOPPED"));
  }
  // Every device connected to this adapter is disconnected from this side.
  const QDBusMessage list = m_bus.call(
      QDBusMessage::createMethodCall(kBluez, QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects")),
      QDBus::Block, kShutdownTimeoutMs);
  if (list.type() != QDBusMessage::ReplyMessage || list.arguments().isEmpty()) return;
  const ObjectMap objects = qdbus_cast<ObjectMap>(list.arguments().at(0));
  // GetManagedObjects lists the devices of every adapter. With adapter hci1 the prefix is
  // /org/bluez/hci1/dev_, which leaves out those connected through another controller, such as the
  // station's own.
  const QString prefix = AdapterPath() + QStringLiteral("/dev_");
  for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
    const QString path = it.key().path();
    const auto device = it.value().find(QStringLiteral("org.bluez.Device1"));
    if (!path.startsWith(prefix) || device == it.value().cend()) continue;
    if (!device.value().value(QStringLiteral("Connected")).toBool()) continue;
    // Cutting a link may take longer than the other calls, so it gets 5 s. The calls run one after
    // another, and a failure is logged without keeping the remaining devices from being
    // disconnected.
    const QDBusMessage reply = m_bus.call(
        QDBusMessage::createMethodCall(kBluez, path, QStringLiteral("org.bluez.Device1"), QStringLiteral("Disconnect")),
        QDBus::Block, 5000);
    Log("DISCONNECT " + path.toStdString() +
        (reply.type() == QDBusMessage::ErrorMessage ? " failed " + reply.errorName().toStdString() : std::string()));
  }
}

// With BlueZ down nothing is sent now; clearing m_away is enough, as the next successful Register
// then advertises by itself.
void BluezPeripheral::Return() {
  Log("RETURN");
  m_away = false;
  RegisterAdvertisement();
}

void BluezPeripheral::Mark(const QString& text) {
  Log("MARK " + text.toStdString());
}

// The two calls wait at most 1 s each, so a hung bluetoothd holds up the exit by about 2 s. The
// pen stream is stopped first, even without BlueZ, so its count still reaches the log.
void BluezPeripheral::Shutdown() {
  StopPenStream();
  if (!m_bluezUp) return;
  if (m_advertising) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBluez, AdapterPath(), QStringLiteral("org.bluez.LEAdvertisingManager1"),
                                       QStringLiteral("UnregisterAdvertisement"));
    call << QVariant::fromValue(QDBusObjectPath(kAdvertisementPath));
    m_bus.call(call, QDBus::Block, kShutdownTimeoutMs);
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kBluez, AdapterPath(), QStringLiteral("org.bluez.GattManager1"),
                                                     QStringLiteral("UnregisterApplication"));
  call << QVariant::fromValue(QDBusObjectPath(kRoot));
  m_bus.call(call, QDBus::Block, kShutdownTimeoutMs);
  Log("QUIT");
}

void BluezPeripheral::OnPropertiesChanged(const QDBusMessage& message) {
  // Connections and disconnections of devices, as BlueZ says them (the
  // station's side too, for the log).
  const QString path = message.path();
  // Keeps device objects such as /org/bluez/hci1/dev_X and drops the adapter itself and the GATT
  // objects below a device, such as dev_X/service0010. The body must hold at least the interface
  // name and the changed properties.
  if (!path.startsWith(QStringLiteral("/org/bluez/hci")) || !path.contains(QStringLiteral("/dev_")) ||
      path.contains(QStringLiteral("/service")) || message.arguments().size() < 2) {
    return;
  }
  if (message.arguments().at(0).toString() != QStringLiteral("org.bluez.Device1")) return;
  const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().at(1));
  const auto connected = changed.find(QStringLiteral("Connected"));
  if (connected != changed.end()) {
    Log((connected->toBool() ? "CONNECTED " : "DISCONNECTED ") + path.toStdString());
    // No link, no pen reports: the stream begins again when the station has
    // asked its queries on the next connection. (Notifications stay on for a
    // bonded station: BlueZ keeps its configuration across connections.)
    if (!connected->toBool() && path.startsWith(AdapterPath() + QStringLiteral("/dev_"))) StopPenStream();
  }
  for (const char* name : {"Paired", "Bonded", "ServicesResolved"}) {
    const auto it = changed.find(QString::fromLatin1(name));
    if (it != changed.end()) Log(std::string(name) + "=" + (it->toBool() ? "1 " : "0 ") + path.toStdString());
  }
}

// A running stream is left alone, so a repeated command does not reset its count or clock. The
// application's counter runs on across streams; m_streamStart marks where this one begins: from
// 1200 with a burst of 500, it ends at 1700.
void BluezPeripheral::StartPenStream() {
  if (m_penTimer.isActive()) return;
  m_penDue = 0;
  m_streamStart = m_app->penReportsSent();
  m_penClock.start();
  m_penTimer.start();
  Log("PEN START rate=" + std::to_string(m_options.rateHz));
}

// Callers need not know whether a stream is running: when none is, nothing happens and no second
// stop line is logged.
void BluezPeripheral::StopPenStream() {
  if (!m_penTimer.isActive()) return;
  m_penTimer.stop();
  Log("PEN STOP sent=" + std::to_string(m_app->penReportsSent() - m_streamStart));
}

// Elapsed time is cut to whole milliseconds and multiplied by the rate: 37 ms at 200/s makes 37 *
// 200 / 1000 = 7 reports due. Counting from the start of the stream keeps late ticks from lowering
// the mean rate.
void BluezPeripheral::OnPenTick() {
  // Reports are due at the rate from the start of the stream; a late tick
  // sends what it owes.
  const auto due = static_cast<uint64_t>(m_penClock.nsecsElapsed() / 1000000 * m_options.rateHz / 1000);
  int sent = 0;
  // m_penDue counts what this stream has sent, so the difference to due is the backlog. After a
  // stall of 500 ms at 200/s about 100 reports are owed and go out 20 per tick, leaving the loop
  // free for D-Bus calls in between.
  while (m_penDue < due && sent < kMaxReportsPerTick && m_app->penNotifying()) {
    // Checked before each report, so a burst ends at its exact count even in the middle of
    // catching up.
    if (m_options.burst != 0 && m_app->penReportsSent() - m_streamStart >= m_options.burst) {
      m_penTimer.stop();
      Log("PEN BURST DONE sent=" + std::to_string(m_app->penReportsSent() - m_streamStart));
      return;
    }
    m_app->SendPenReport();
    ++m_penDue;
    ++sent;
  }
}

// BlueZ takes a change of a characteristic's Value as the notification to send. The signal must
// carry the characteristic's own path, and the value must be a QByteArray to travel as a D-Bus
// byte array.
void BluezPeripheral::Notify(const std::string& path, const std::vector<uint8_t>& value) {
  QDBusMessage signal =
      QDBusMessage::createSignal(QString::fromStdString(path), kProperties, QStringLiteral("PropertiesChanged"));
  signal << kCharacteristic
         << QVariantMap{{QStringLiteral("Value"),
                         QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size()))}}
         << QStringList();
  m_bus.send(signal);
}

// The one source of property values for GetManagedObjects, Get, GetAll and Introspect. An empty
// map means that the path does not have this interface, which Introspect relies on, so an
// interface served here needs at least one property.
QVariantMap BluezPeripheral::Properties(const QString& path, const QString& interface) const {
  if (path == kAdvertisementPath && interface == kAdvertisement) {
    // Property types matter as much as values: Appearance has to go out as an unsigned 16-bit
    // number, and a plain int would be marshalled as a signed 32-bit one.
    return {{QStringLiteral("Type"), QStringLiteral("peripheral")},
            {QStringLiteral("ServiceUUIDs"),
             QStringList{Uuid(BleGattApplication::kVendorService), Uuid(BleGattApplication::kHidService)}},
            {QStringLiteral("LocalName"), QString::fromStdString(m_app->model().name)},
            {QStringLiteral("Appearance"), QVariant::fromValue<quint16>(0x03C5)},  // HID digitizer tablet
            {QStringLiteral("Discoverable"), true}};
  }
  for (const auto& s : m_app->services()) {
    if (QString::fromStdString(s.path) == path && interface == kService) {
      return {{QStringLiteral("UUID"), Uuid(s.uuid)}, {QStringLiteral("Primary"), true}};
    }
    for (const auto& c : s.characteristics) {
      if (QString::fromStdString(c.path) == path && interface == kCharacteristic) {
        return {{QStringLiteral("UUID"), Uuid(c.uuid)},
                {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(QString::fromStdString(s.path)))},
                {QStringLiteral("Flags"), Flags(c.flags)}};
      }
      for (const auto& d : c.descriptors) {
        if (QString::fromStdString(d.path) == path && interface == kDescriptor) {
          return {
              {QStringLiteral("UUID"), Uuid(d.uuid)},
              {QStringLiteral("Characteristic"), QVariant::fromValue(QDBusObjectPath(QString::fromStdString(c.path)))},
              {QStringLiteral("Flags"), Flags(d.flags)}};
        }
      }
    }
  }
  return {};
}

// Runs for each call on an exported path. True means that the reply was sent here, false that the
// call was not handled, so each branch that returns true must send exactly one reply.
bool BluezPeripheral::HandleCall(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString path = message.path();
  const QString interface = message.interface();
  const QString member = message.member();
  const std::string object = path.toStdString();
  const auto answer = [&](const BleGattApplication::Result& result, bool withValue) {
    if (!result.ok()) {
      connection.send(message.createErrorReply(QString::fromStdString(result.error), QString()));
    } else if (withValue) {
      connection.send(message.createReply(
          QByteArray(reinterpret_cast<const char*>(result.value.data()), static_cast<qsizetype>(result.value.size()))));
    } else {
      connection.send(message.createReply());
    }
    return true;
  };

  // Lists the GATT objects only. The advertisement is not part of the application; BlueZ reads it
  // by its own path, through the property calls below.
  if (interface == kObjectManager && member == QLatin1String("GetManagedObjects") && path == kRoot) {
    ObjectMap objects;
    for (const auto& s : m_app->services()) {
      const QString sp = QString::fromStdString(s.path);
      objects[QDBusObjectPath(sp)][kService] = Properties(sp, kService);
      for (const auto& c : s.characteristics) {
        const QString cp = QString::fromStdString(c.path);
        objects[QDBusObjectPath(cp)][kCharacteristic] = Properties(cp, kCharacteristic);
        for (const auto& d : c.descriptors) {
          const QString dp = QString::fromStdString(d.path);
          objects[QDBusObjectPath(dp)][kDescriptor] = Properties(dp, kDescriptor);
        }
      }
    }
    connection.send(message.createReply(QVariant::fromValue(objects)));
    return true;
  }
  if (interface == kProperties && (member == QLatin1String("GetAll") || member == QLatin1String("Get"))) {
    // A missing argument becomes an empty string through value(), so Get then ends in the error
    // reply instead of an out-of-range access. An unknown interface gives an empty map for GetAll
    // and the same error for Get.
    const QVariantMap all = Properties(path, message.arguments().value(0).toString());
    if (member == QLatin1String("GetAll")) {
      connection.send(message.createReply(QVariant(all)));
      return true;
    }
    const QString name = message.arguments().value(1).toString();
    if (!all.contains(name)) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                               QStringLiteral("no such property")));
      return true;
    }
    // Get is declared to return a variant, so the value is wrapped in QDBusVariant; bare, it would
    // go out with its own type as signature.
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
    return true;
  }
  if (interface == kAdvertisement && member == QLatin1String("Release")) {
    // BlueZ has removed the advertisement by itself. Clearing the flag lets a later Return
    // register it again and keeps Drop and Shutdown from unregistering it.
    m_advertising = false;
    Log("ADVERTISEMENT RELEASED");
    connection.send(message.createReply());
    return true;
  }
  if (interface == kAgent && path == kAgentPath) {
    // Pairing requests: accepted and logged; no passkey, no PIN.
    QStringList args;
    for (const QVariant& a : message.arguments()) {
      // An object path does not convert to text through toString, so it is unwrapped first.
      args << (a.canConvert<QDBusObjectPath>() ? a.value<QDBusObjectPath>().path() : a.toString());
    }
    Log("AGENT " + member.toStdString() + " " + args.join(QLatin1Char(' ')).toStdString());
    // These two methods want a code in the reply, which a tablet without keys cannot give. For the
    // others, such as RequestConfirmation, an empty reply means yes.
    if (member == QLatin1String("RequestPinCode") || member == QLatin1String("RequestPasskey")) {
      connection.send(message.createErrorReply(QStringLiteral("org.bluez.Error.Rejected"), QString()));
    } else {
      connection.send(message.createReply());
    }
    return true;
  }
  if (interface == kCharacteristic || interface == kDescriptor) {
    const QVariantMap options = CallOptions(message, member == QLatin1String("WriteValue") ? 1 : 0);
    // An option left out reads as 0, and a write without a type counts as a request.
    const auto offset = static_cast<uint16_t>(options.value(QStringLiteral("offset")).toUInt());
    const auto mtu = static_cast<uint16_t>(options.value(QStringLiteral("mtu")).toUInt());
    if (member == QLatin1String("ReadValue")) return answer(m_app->Read(object, offset, mtu), true);
    if (member == QLatin1String("WriteValue")) {
      const QByteArray bytes = message.arguments().value(0).toByteArray();
      const std::vector<uint8_t> value(bytes.begin(), bytes.end());
      const std::string type =
          options.value(QStringLiteral("type"), QStringLiteral("request")).toString().toStdString();
      const auto result = m_app->Write(object, value, offset, type, mtu);
      // With penAfter 5, the command bytes CD 05 start the stream if pen notifications are on. The
      // default of -1 never equals a byte. StartPenStream only arms the timer, so the reply below
      // goes out before the first tick can send a report.
      if (result.ok() && object == m_app->PathOf(BleGattApplication::kCommand) && value.size() >= 2 &&
          value[0] == 0xCD && value[1] == m_options.penAfter && m_app->penNotifying()) {
        StartPenStream();
      }
      return answer(result, false);
    }
    if (member == QLatin1String("StartNotify")) {
      const bool pen = object == m_app->PathOf(BleGattApplication::kPenData);
      // Read before StartNotify changes it: only the step from off to on starts the stream, so a
      // repeated subscription does not.
      const bool wasOn = m_app->penNotifying();
      const auto result = m_app->StartNotify(object);
      if (result.ok() && pen && !wasOn && m_options.penAfter < 0) StartPenStream();
      return answer(result, false);
    }
    if (member == QLatin1String("StopNotify")) {
      const bool pen = object == m_app->PathOf(BleGattApplication::kPenData);
      if (pen) StopPenStream();
      return answer(m_app->StopNotify(object), false);
    }
  }
  return false;
}

// Names the interfaces without their members, which is enough for a browsing tool to see what a
// path has. An unknown path gives an empty string.
QString BluezPeripheral::Introspect(const QString& path) const {
  QString xml;
  for (const QString& interface : {kService, kCharacteristic, kDescriptor, kAdvertisement}) {
    if (!Properties(path, interface).isEmpty()) xml += QStringLiteral("<interface name=\"%1\"/>").arg(interface);
  }
  if (path == kRoot) xml += QStringLiteral("<interface name=\"%1\"/>").arg(kObjectManager);
  if (path == kAgentPath) xml += QStringLiteral("<interface name=\"%1\"/>").arg(kAgent);
  return xml;
}
