#include "app/ReportHandoff.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>

#include "device/TabletProtocol.h"

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ReportHandoff::ReportHandoff(Sinks sinks, QObject* parent)
    : QObject(parent), m_sinks(std::move(sinks)), m_readClock(&SteadyNs) {}

std::optional<TimingFigures> ReportHandoff::LiveTiming() {
  MutexLock lock(m_timingMutex);
  if (m_connection == 0 || m_connection != m_connectionsApplied) {
    return std::nullopt;
  }
  return m_timing.Figures();
}

ReportHandoff::~ReportHandoff() {
  Close();
}

void ReportHandoff::Close() {
  {
    MutexLock lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

void ReportHandoff::OnDeviceConnected(const DeviceInfo& info) {
  const int battery = m_batteryReader ? m_batteryReader() : 0;
  {
    MutexLock lock(m_mutex);
    if (m_closed) {
      return;
    }
  }
  uint64_t connection = 0;
  {
    MutexLock lock(m_timingMutex);
    m_timing.Clear();
    connection = ++m_connection;
  }
  QMetaObject::invokeMethod(
      this,
      [this, info, battery, connection] {
        {
          MutexLock lock(m_timingMutex);
          m_connectionsApplied = connection;
        }
        if (m_sinks.connected) {
          m_sinks.connected(info, battery);
        }
      },
      Qt::QueuedConnection);
}

void ReportHandoff::OnDeviceDisconnected(const DeviceInfo& /*info*/) {
  {
    MutexLock lock(m_mutex);
    if (m_closed) {
      return;
    }
  }
  TimingFigures timing;
  {
    MutexLock lock(m_timingMutex);
    timing = m_timing.Figures();
  }
  QMetaObject::invokeMethod(
      this,
      [this, timing] {
        if (m_sinks.connectionTiming) {
          m_sinks.connectionTiming(timing);
        }
        if (m_sinks.disconnected) {
          m_sinks.disconnected();
        }
      },
      Qt::QueuedConnection);
}

void ReportHandoff::OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) {
  if (bytes == nullptr || length <= 0) {
    return;
  }
  const int64_t readNs = m_readClock();
  if (reportKind == ReportKind::kPen) {
    if (bytes[0] != ReportId::kPen && bytes[0] != ReportId::kPenWide) {
      return;
    }
    {
      MutexLock lock(m_timingMutex);
      m_timing.OnRead(readNs, bytes, length);
    }
    m_reportCount.fetch_add(1);
    m_countedTotal.fetch_add(1);
    if (m_decoderBusy.load() != 0) {
      m_droppedBusyTotal.fetch_add(1);
      return;
    }
    Send(bytes, length, Route::Tablet, readNs);
  } else {
    if (bytes[0] != ReportId::kVendorKeys) {
      return;
    }
    Send(bytes, length, Route::VendorKey, readNs);
  }
}

bool ReportHandoff::Send(const uint8_t* bytes, int32_t length, Route route, int64_t readNs) {
  if (QThread::currentThread() == thread()) {
    // Called on the GUI thread itself: waiting would never end, so hand over
    // directly.
    TabletReport copy = TabletReport::FromBytes(bytes, length);
    copy.readNs = readNs;
    Decode(copy, route);
    return true;
  }
  MutexLock lock(m_mutex);
  // One sender at a time: wait for an earlier send to be taken.
  while (m_hasPending && !m_closed) {
    lock.Wait(m_changed);
  }
  if (m_closed) {
    return false;
  }
  const uint64_t ticket = ++m_sentSeq;
  m_pendingBytes = bytes;
  m_pendingLength = length;
  m_pendingReadNs = readNs;
  m_pendingRoute = route;
  m_hasPending = true;
  QMetaObject::invokeMethod(this, &ReportHandoff::Deliver, Qt::QueuedConnection);
  while (m_takenSeq < ticket && !m_closed) {
    lock.Wait(m_changed);
  }
  if (m_takenSeq < ticket) {
    // Closed before the GUI thread took it: the report is lost.
    m_hasPending = false;
    m_pendingBytes = nullptr;
    m_changed.notify_all();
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
    copy = TabletReport::FromBytes(m_pendingBytes, m_pendingLength);
    copy.readNs = m_pendingReadNs;
    route = m_pendingRoute;
    m_hasPending = false;
    m_pendingBytes = nullptr;
    m_takenSeq = m_sentSeq;
  }
  m_changed.notify_all();  // the worker may read the next report now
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
