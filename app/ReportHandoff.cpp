#include "app/ReportHandoff.h"

#include <QMetaObject>
#include <QThread>

#include "device/TabletProtocol.h"

ReportHandoff::ReportHandoff(Sinks sinks, QObject* parent)
    : QObject(parent), m_sinks(std::move(sinks)), m_display([this] { DisplayLoop(); }) {}

ReportHandoff::~ReportHandoff() {
  Close();
}

void ReportHandoff::Close() {
  {
    MutexLock lock(m_queueMutex);
    m_queueClosed = true;
  }
  m_queueChanged.notify_all();
  {
    MutexLock lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
  if (m_display.joinable() && m_display.get_id() != std::this_thread::get_id()) {
    m_display.join();
  }
}

void ReportHandoff::OnDeviceConnected(const DeviceInfo& info) {
  Entry entry;
  entry.kind = Entry::Kind::Connected;
  entry.info = info;
  entry.battery = m_batteryReader ? m_batteryReader() : 0;
  Push(std::move(entry));
}

void ReportHandoff::OnDeviceDisconnected(const DeviceInfo& /*info*/) {
  Entry entry;
  entry.kind = Entry::Kind::Disconnected;
  Push(std::move(entry));
}

void ReportHandoff::OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) {
  if (bytes == nullptr || length <= 0) {
    return;
  }
  Entry entry;
  if (reportKind == ReportKind::kPen) {
    if (bytes[0] != ReportId::kPen && bytes[0] != ReportId::kPenWide) {
      return;
    }
    m_reportCount.fetch_add(1);
    m_countedTotal.fetch_add(1);
    entry.route = Route::Tablet;
  } else {
    if (bytes[0] != ReportId::kVendorKeys) {
      return;
    }
    entry.route = Route::VendorKey;
  }
  entry.report = TabletReport::FromBytes(bytes, length);
  Push(std::move(entry));
}

void ReportHandoff::Push(Entry entry) {
  {
    MutexLock lock(m_queueMutex);
    if (m_queueClosed) {
      return;
    }
    // The window is far behind: pen reports are dropped from the display as
    // the busy decoder would drop them. Other entries are kept up to twice
    // the bound, then key reports too.
    const bool pen = entry.kind == Entry::Kind::Report && entry.route == Route::Tablet;
    const bool key = entry.kind == Entry::Kind::Report && entry.route == Route::VendorKey;
    if ((pen && m_queue.size() >= kQueueBound) || (key && m_queue.size() >= 2 * kQueueBound)) {
      if (pen) m_droppedBusyTotal.fetch_add(1);
      return;
    }
    m_queue.push_back(std::move(entry));
  }
  m_queueChanged.notify_one();
}

void ReportHandoff::DisplayLoop() {
  for (;;) {
    Entry entry;
    {
      MutexLock lock(m_queueMutex);
      while (m_queue.empty() && !m_queueClosed) {
        lock.Wait(m_queueChanged);
      }
      if (m_queueClosed) {
        return;
      }
      entry = std::move(m_queue.front());
      m_queue.pop_front();
    }
    switch (entry.kind) {
      case Entry::Kind::Connected:
        QMetaObject::invokeMethod(
            this,
            [this, info = entry.info, battery = entry.battery] {
              if (m_sinks.connected) m_sinks.connected(info, battery);
            },
            Qt::QueuedConnection);
        break;
      case Entry::Kind::Disconnected:
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (m_sinks.disconnected) m_sinks.disconnected();
            },
            Qt::QueuedConnection);
        break;
      case Entry::Kind::Report:
        if (entry.route == Route::Tablet && m_decoderBusy.load() != 0) {
          m_droppedBusyTotal.fetch_add(1);
          break;
        }
        Send(entry.report, entry.route);
        break;
    }
  }
}

bool ReportHandoff::Send(const TabletReport& report, Route route) {
  MutexLock lock(m_mutex);
  if (m_closed) {
    return false;
  }
  const uint64_t ticket = ++m_sentSeq;
  m_pending = report;
  m_pendingRoute = route;
  m_hasPending = true;
  QMetaObject::invokeMethod(this, &ReportHandoff::Deliver, Qt::QueuedConnection);
  while (m_takenSeq < ticket && !m_closed) {
    lock.Wait(m_changed);
  }
  if (m_takenSeq < ticket) {
    m_hasPending = false;  // closed before the GUI thread took it
    return false;
  }
  return true;
}

void ReportHandoff::Deliver() {
  TabletReport copy;
  Route route = Route::Tablet;
  {
    MutexLock lock(m_mutex);
    if (!m_hasPending) {
      return;
    }
    copy = m_pending;
    route = m_pendingRoute;
    m_hasPending = false;
    m_takenSeq = m_sentSeq;
  }
  m_changed.notify_all();  // the display thread may hand over the next report now
  Decode(copy, route);
}

void ReportHandoff::Decode(const TabletReport& copy, Route route) {
  m_decoderBusy.store(1);
  const auto& sink = route == Route::Tablet ? m_sinks.tabletReport : m_sinks.vendorKeyReport;
  if (sink) {
    sink(copy);
  }
  m_decodedTotal.fetch_add(1);
  m_decoderBusy.store(0);
}
