/*
 * Serves Bluetooth LE characteristics to synchronous callers by running every Qt Bluetooth call on
 * one event-loop thread. ServicePaths asks BlueZ which devices offer a service; Open accepts only
 * a path from that list, has a Link built on the thread and waits for its characteristics. The
 * Link connects, discovers the service, then its details, and answers through a promise.
 * QtGattService is the caller's side: it queues work to the Link and waits only where a result is
 * needed. Both sides hold the same LinkState, which carries the up flag and the value handlers and
 * outlives whichever side goes first.
 */
#include "platform/qtbluetooth/QtBluetoothGattBackend.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "system/ThreadSafety.h"

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;

// Gives the full 128-bit form that BlueZ lists, without braces: 0x180F becomes
// 0000180f-0000-1000-8000-00805f9b34fb.
QString ServiceUuidText(uint16_t uuid) {
  return QBluetoothUuid(static_cast<quint16>(uuid)).toString(QUuid::WithoutBraces);
}

// BlueZ's managed objects, or nothing without a bus or BlueZ (at once: no
// bus, or an error answer; at most kCallTimeoutMs otherwise).
std::optional<ObjectMap> ManagedObjects() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return std::nullopt;
  // The static's initializer runs once per process, even when two threads arrive here together.
  static const bool registered = [] {
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ObjectMap>();
    return true;
  }();
  (void)registered;
  const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                           QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                           QStringLiteral("GetManagedObjects"));
  const QDBusMessage reply = bus.call(call, QDBus::Block, QtBluetoothGattBackend::kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  ObjectMap objects;
  // The nested map arrives still marshalled as a QDBusArgument; the stream operator unpacks it
  // into path, interface and properties.
  reply.arguments().at(0).value<QDBusArgument>() >> objects;
  return objects;
}

// The state a service shares between the worker and the backend's thread.
// m_mutex guards the handlers and the running count; no handler is called
// while it is held.
struct LinkState {
  // Atomic because the backend's thread sets it while callers read it without the mutex.
  std::atomic<bool> up{false};
  Mutex mutex;
  std::condition_variable idle;
  // By registration.
  std::map<uint64_t, std::pair<int, std::shared_ptr<IGattService::ValueHandler>>> handlers GUARDED_BY(mutex);
  // Counts up and is not reused, so an old registration cannot hit a newer handler; 0 is not
  // handed out first.
  uint64_t nextRegistration GUARDED_BY(mutex) = 1;
  // Deliveries in progress, not handlers: one value that goes to three handlers counts as one.
  int running GUARDED_BY(mutex) = 0;

  // Waits until no handler runs; with mutex held.
  void WaitIdle(MutexLock& lock) REQUIRES(mutex) {
    // Waits for every delivery on this link, whichever characteristic it is for. A handler must
    // therefore not unsubscribe or destroy its own service: the wait would be for its own return.
    // The loop also covers spurious wake-ups.
    while (running != 0) {
      lock.Wait(idle);
    }
  }

  // Copies the matching handlers under the lock and calls them without it. The shared pointers
  // keep a handler alive when it is erased from the map while it runs.
  void Deliver(int index, const QByteArray& value) {
    std::vector<std::shared_ptr<IGattService::ValueHandler>> targets;
    {
      MutexLock lock(mutex);
      for (const auto& [id, entry] : handlers) {
        if (entry.first == index) targets.push_back(entry.second);
      }
      if (targets.empty()) return;
      // Raised under the same lock as the copying. Otherwise an Unsubscribe in between would see 0
      // and return while its handler was still about to be called.
      ++running;
    }
    for (const auto& handler : targets) {
      (*handler)(reinterpret_cast<const uint8_t*>(value.constData()), static_cast<std::size_t>(value.size()));
    }
    {
      MutexLock lock(mutex);
      --running;
    }
    idle.notify_all();
  }
};

// One connection, on the backend's thread.
class Link final : public QObject {
 public:
  // Must run on the thread of the parent, since QObject children share their parent's thread. The
  // controller is a child of this object and goes with it.
  Link(const QBluetoothAddress& address, uint16_t serviceUuid, std::shared_ptr<LinkState> state,
       std::shared_ptr<std::promise<std::vector<GattCharacteristic>>> opened, QObject* parent)
      : QObject(parent), m_serviceUuid(serviceUuid), m_state(std::move(state)), m_opened(std::move(opened)) {
    QBluetoothDeviceInfo info(address, QString(), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    m_controller = QLowEnergyController::createCentral(info, this);
    connect(m_controller, &QLowEnergyController::connected, this, [this] { m_controller->discoverServices(); });
    connect(m_controller, &QLowEnergyController::discoveryFinished, this, &Link::OpenService);
    connect(m_controller, &QLowEnergyController::errorOccurred, this, [this] { Fail(); });
    connect(m_controller, &QLowEnergyController::disconnected, this, [this] { Fail(); });
    // Comes last, when all signals are connected, so that no answer or early error is missed.
    m_controller->connectToDevice();
  }
  // Runs on the backend's thread. A Subscribe still waiting gets ENODEV here instead of sitting
  // out its time-out.
  ~Link() override {
    m_state->up = false;
    Settle(ENODEV);
    if (m_controller != nullptr) m_controller->disconnectFromDevice();
  }

  int Index(const GattCharacteristic& c) const { return c.handle >= 1 ? c.handle - 1 : -1; }

  // Writes the characteristic's configuration descriptor; done (when given)
  // gets 0 once the device took it, else an errno value. One write waits at
  // a time (the worker waits for each).
  void SetNotifications(int index, bool on, std::shared_ptr<std::promise<int>> done = {}) {
    // Used only for the early returns, before done is moved into m_pendingDone.
    const auto settle = [&done](int result) {
      if (done) done->set_value(result);
    };
    if (m_service == nullptr || index < 0 || index >= m_characteristics.size()) return settle(ENODEV);
    const QLowEnergyDescriptor cccd = m_characteristics[index].clientCharacteristicConfiguration();
    if (!cccd.isValid()) return settle(ENOTSUP);
    Settle(EBUSY);  // an earlier write nobody waits for any more
    // Stored before the write starts, so that its answer finds both the descriptor and the waiter.
    m_pendingDescriptor = cccd;
    m_pendingDone = std::move(done);
    m_service->writeDescriptor(
        cccd, on ? QLowEnergyCharacteristic::CCCDEnableNotification : QLowEnergyCharacteristic::CCCDDisable);
  }
  void Write(int index, const QByteArray& value) {
    // A write that arrives before the service is open or with a bad index is dropped; the caller
    // has already had its return value.
    if (m_service == nullptr || index < 0 || index >= m_characteristics.size()) return;
    m_service->writeCharacteristic(m_characteristics[index], value, QLowEnergyService::WriteWithoutResponse);
  }

 private:
  void OpenService() {
    m_service = m_controller->createServiceObject(QBluetoothUuid(static_cast<quint16>(m_serviceUuid)), this);
    if (m_service == nullptr) {
      Fail();
      return;
    }
    connect(m_service, &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState s) {
      if (s == QLowEnergyService::RemoteServiceDiscovered) Opened();
    });
    connect(m_service, &QLowEnergyService::descriptorWritten, this,
            [this](const QLowEnergyDescriptor& d, const QByteArray&) {
              // Only the descriptor being waited for settles the waiter.
              if (d == m_pendingDescriptor) Settle(0);
            });
    connect(m_service, &QLowEnergyService::errorOccurred, this, [this](QLowEnergyService::ServiceError e) {
      // A refused configuration write is that subscription's failure, and a
      // failed write without response is not seen by the caller either way;
      // anything else leaves the service unusable.
      if (e == QLowEnergyService::DescriptorWriteError) {
        Settle(EIO);
      } else if (e != QLowEnergyService::CharacteristicWriteError) {
        Fail();
      }
    });
    connect(m_service, &QLowEnergyService::characteristicChanged, this,
            [this](const QLowEnergyCharacteristic& c, const QByteArray& value) {
              // The position in the list is the index the handlers are registered under; a
              // characteristic that is not in the list gives -1 and its value is dropped.
              const int index = static_cast<int>(m_characteristics.indexOf(c));
              if (index >= 0) m_state->Deliver(index, value);
            });
    m_service->discoverDetails();
  }

  // Turns Qt's characteristics into the caller's list. The handle is the list position plus one,
  // which leaves 0 for none: the third entry (i = 2) gets handle 3, and Subscribe turns 3 back
  // into index 2.
  void Opened() {
    std::vector<GattCharacteristic> list;
    m_characteristics = m_service->characteristics();
    for (qsizetype i = 0; i < m_characteristics.size(); ++i) {
      const QLowEnergyCharacteristic& c = m_characteristics[i];
      GattCharacteristic g;
      bool isShort = false;
      const quint16 shortId = c.uuid().toUInt16(&isShort);
      g.isShortUuid = isShort;
      if (isShort) {
        g.shortUuid = shortId;
      } else {
        const QByteArray bytes = c.uuid().toRfc4122();  // 16 bytes in text order
        for (qsizetype k = 0; k < bytes.size() && k < 16; ++k) {
          g.longUuid[static_cast<std::size_t>(k)] = static_cast<uint8_t>(bytes[k]);
        }
      }
      g.notifiable = c.properties().testFlag(QLowEnergyCharacteristic::Notify);
      g.writableWithoutResponse = c.properties().testFlag(QLowEnergyCharacteristic::WriteNoResponse);
      g.handle = static_cast<uint16_t>(i + 1);
      list.push_back(g);
    }
    // Set before the promise is answered: Open checks this flag as soon as it wakes and would
    // otherwise take the new link for a dead one.
    m_state->up = true;
    if (m_opened) {
      m_opened->set_value(std::move(list));
      m_opened.reset();
    }
  }

  // Answers the waiter at most once. The promise is dropped after use because a second set_value
  // on it would throw.
  void Settle(int result) {
    if (m_pendingDone) {
      m_pendingDone->set_value(result);
      m_pendingDone.reset();
    }
    m_pendingDescriptor = QLowEnergyDescriptor();
  }

  // May run several times for one loss, such as an error followed by the disconnect; later runs
  // find nothing left to answer. Before the service is open, the empty list tells Open that it
  // failed; afterwards only the up flag and a pending subscription change.
  void Fail() {
    m_state->up = false;
    Settle(ENODEV);
    if (m_opened) {
      m_opened->set_value({});
      m_opened.reset();
    }
  }

  uint16_t m_serviceUuid;
  std::shared_ptr<LinkState> m_state;
  std::shared_ptr<std::promise<std::vector<GattCharacteristic>>> m_opened;
  QLowEnergyController* m_controller = nullptr;
  QLowEnergyService* m_service = nullptr;
  QList<QLowEnergyCharacteristic> m_characteristics;
  QLowEnergyDescriptor m_pendingDescriptor;          // the configuration write being waited for
  std::shared_ptr<std::promise<int>> m_pendingDone;  // its waiter, or null
};

// Checks handles against its own copy of the list, so the Link itself is touched only on the
// backend's thread, through Post.
class QtGattService final : public IGattService {
 public:
  QtGattService(QPointer<Link> link, std::shared_ptr<LinkState> state, std::vector<GattCharacteristic> list)
      : m_link(std::move(link)), m_state(std::move(state)), m_list(std::move(list)) {}
  ~QtGattService() override {
    {
      // Handlers go first and running ones are waited for, so none is called once the destructor
      // returns. The Link is then deleted on its own thread.
      MutexLock lock(m_state->mutex);
      m_state->handlers.clear();
      m_state->WaitIdle(lock);
    }
    Post([](Link& link) { link.deleteLater(); });
  }

  // The list is filled in even when the link is down; the return value alone tells the difference.
  int Characteristics(std::vector<GattCharacteristic>* out) override {
    *out = m_list;
    return LinkUp() ? 0 : ENODEV;
  }
  int Subscribe(const GattCharacteristic& c, ValueHandler handler, uint64_t* registration) override {
    if (!LinkUp()) return ENODEV;
    if (c.handle == 0 || c.handle > m_list.size() || !m_list[c.handle - 1u].notifiable) return EINVAL;
    const int index = c.handle - 1;
    uint64_t id = 0;
    {
      // Registered before notifications are switched on, so that a value arriving right after the
      // enable already finds its handler.
      MutexLock lock(m_state->mutex);
      id = m_state->nextRegistration++;
      m_state->handlers[id] = {index, std::make_shared<ValueHandler>(std::move(handler))};
    }
    // Success only once the device has taken the configuration write: a
    // refused or unanswered enable is the caller's to report.
    auto done = std::make_shared<std::promise<int>>();
    auto result = done->get_future();
    // Stays ENODEV when the Link is gone and nothing could be queued.
    int error = ENODEV;
    if (Post([index, done](Link& link) { link.SetNotifications(index, true, done); })) {
      // After a time-out the queued work and the Link still share the promise, so a late answer is
      // stored harmlessly and read by nobody.
      error = result.wait_for(std::chrono::milliseconds(QtBluetoothGattBackend::kCallTimeoutMs)) ==
                      std::future_status::ready
                  ? result.get()
                  : ETIMEDOUT;
    }
    if (error != 0) {
      // A value may already have reached the handler, so a failed Subscribe also waits until it
      // has returned.
      MutexLock lock(m_state->mutex);
      m_state->handlers.erase(id);
      m_state->WaitIdle(lock);
      return error;
    }
    *registration = id;
    return 0;
  }
  int Unsubscribe(uint64_t registration) override {
    int index = -1;
    {
      MutexLock lock(m_state->mutex);
      const auto it = m_state->handlers.find(registration);
      if (it == m_state->handlers.end()) return EINVAL;
      index = it->second.first;
      // Erased before the wait, so that no new delivery can pick the handler up; after the return
      // it is not called again.
      m_state->handlers.erase(it);
      m_state->WaitIdle(lock);
    }
    Post([index](Link& link) { link.SetNotifications(index, false); });
    return 0;
  }
  // A result of 0 means the write was queued, not that the device received it. QByteArray copies
  // the data, so the caller may reuse its buffer at once.
  int WriteWithoutResponse(const GattCharacteristic& c, const uint8_t* data, std::size_t size) override {
    if (!LinkUp()) return ENODEV;
    if (c.handle == 0 || c.handle > m_list.size()) return EINVAL;
    const int index = c.handle - 1;
    QByteArray value(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    return Post([index, value](Link& link) { link.Write(index, value); }) ? 0 : ENODEV;
  }
  bool LinkUp() const override { return m_state->up.load(); }

 private:
  // Queues work for the Link's thread; true means queued, not done. The pointer is tested again
  // there because the Link may be deleted between the queuing and the run.
  template <typename F>
  bool Post(F work) {
    QPointer<Link> link = m_link;
    if (link.isNull()) return false;
    return QMetaObject::invokeMethod(
        link.data(),
        [link, work] {
          if (!link.isNull()) work(*link);
        },
        Qt::QueuedConnection);
  }

  QPointer<Link> m_link;
  std::shared_ptr<LinkState> m_state;
  std::vector<GattCharacteristic> m_list;
};

// "/org/bluez/hci0/dev_00_11_22_33_44_55" -> 00:11:22:33:44:55
QBluetoothAddress AddressOf(const std::string& path) {
  // In the path above, the marker is found at 15 and the address text starts at 20. A path without
  // it gives a null address, which Open refuses with ENODEV.
  const auto at = path.rfind("/dev_");
  if (at == std::string::npos) return {};
  QString text = QString::fromStdString(path.substr(at + 5));
  text.replace(QLatin1Char('_'), QLatin1Char(':'));
  return QBluetoothAddress(text);
}

}  // namespace

QtBluetoothGattBackend::QtBluetoothGattBackend() {
  m_thread.setObjectName(QStringLiteral("bluetooth"));
  m_context = new QObject;
  m_context->moveToThread(&m_thread);
  // The links are children of m_context, so they are deleted with it, still on their own thread.
  QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
}

QtBluetoothGattBackend::~QtBluetoothGattBackend() {
  if (m_thread.isRunning()) {
    m_thread.quit();
    m_thread.wait();
  } else {
    // The thread was never started, so its finished signal will not come to delete the context.
    delete m_context;
  }
}

bool QtBluetoothGattBackend::Load() {
  // The system bus connection is made here, on this backend's thread, when
  // nobody made it before: Qt holds back everything that comes in on a bus
  // connection made on the main thread until the main thread's event loop
  // runs, and a program whose main thread never runs one (the probe) would
  // then get no notification and no signal of Qt Bluetooth's at all.
  if (!m_thread.isRunning()) m_thread.start();
  bool connected = false;
  // The blocking call is what allows the lambda to write to a local by reference. Calling Load
  // from the backend's own thread would deadlock.
  QMetaObject::invokeMethod(
      m_context, [&connected] { connected = QDBusConnection::systemBus().isConnected(); },
      Qt::BlockingQueuedConnection);
  return connected;
}

// Asks BlueZ afresh on each call, on the caller's thread. An empty result stands for no bus and no
// BlueZ as well as for no matching device.
std::vector<std::string> QtBluetoothGattBackend::ServicePaths(uint16_t serviceUuid) {
  std::vector<std::string> paths;
  const auto objects = ManagedObjects();
  if (!objects) return paths;
  const QString wanted = ServiceUuidText(serviceUuid);
  for (auto it = objects->cbegin(); it != objects->cend(); ++it) {
    const auto device = it.value().find(QStringLiteral("org.bluez.Device1"));
    if (device == it.value().cend()) continue;
    const QVariantMap& p = device.value();
    const bool present = p.value(QStringLiteral("Connected")).toBool() || p.value(QStringLiteral("Paired")).toBool();
    const QStringList uuids = p.value(QStringLiteral("UUIDs")).toStringList();
    if (present && uuids.contains(wanted, Qt::CaseInsensitive)) paths.push_back(it.key().path().toStdString());
  }
  return paths;
}

int QtBluetoothGattBackend::Open(const std::string& path, uint16_t serviceUuid,
                                 std::unique_ptr<IGattService>* service) {
  // Only a device that BlueZ lists is connected to: without BlueZ no Qt
  // Bluetooth object is made.
  const QBluetoothAddress address = AddressOf(path);
  if (address.isNull()) return ENODEV;
  const std::vector<std::string> present = ServicePaths(serviceUuid);
  if (std::find(present.begin(), present.end(), path) == present.end()) return ENODEV;
  // Without a running event loop the queued work below would not be carried out.
  if (!m_thread.isRunning()) m_thread.start();

  auto state = std::make_shared<LinkState>();
  auto opened = std::make_shared<std::promise<std::vector<GattCharacteristic>>>();
  auto result = opened->get_future();
  // Two answers are awaited in turn: this one once the Link exists, the other once its service is
  // open or has failed.
  auto linkPromise = std::make_shared<std::promise<QPointer<Link>>>();
  auto linkFuture = linkPromise->get_future();
  // The link as its thread made it; written and read on that thread only.
  auto made = std::make_shared<QPointer<Link>>();
  QMetaObject::invokeMethod(
      m_context,
      [this, address, serviceUuid, state, opened, linkPromise, made] {
        *made = new Link(address, serviceUuid, state, opened, m_context);
        linkPromise->set_value(*made);
      },
      Qt::QueuedConnection);
  // Given up: the link goes at once, also one that the thread makes or that
  // connects after the time-out (this runs after the making, in order).
  const auto abandon = [this, made] {
    QMetaObject::invokeMethod(
        m_context, [made] { delete made->data(); }, Qt::QueuedConnection);
  };
  // One deadline covers both waits: if making the Link takes 200 ms, 2800 ms are left for
  // connecting and discovery. The BlueZ query above comes before it and has its own limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
  if (linkFuture.wait_until(deadline) != std::future_status::ready) {
    abandon();
    return ETIMEDOUT;
  }
  QPointer<Link> link = linkFuture.get();
  std::vector<GattCharacteristic> list;
  const bool answered = result.wait_until(deadline) == std::future_status::ready;
  if (answered) list = result.get();
  // The link can drop between its answer and this test, hence the flag. A service without
  // characteristics counts as a failure too.
  if (!state->up || list.empty()) {
    abandon();
    return answered ? EIO : ETIMEDOUT;
  }
  *service = std::make_unique<QtGattService>(link, state, std::move(list));
  return 0;
}
