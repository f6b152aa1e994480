#include "app/ReportHandoff.h"

#include "app/GuiThread.h"
#include "device/TabletProtocol.h"

ReportHandoff::ReportHandoff(Sinks sinks, QObject* parent) : QObject(parent), m_sinks(std::move(sinks)) {
  m_batchTimer.setSingleShot(true);
  m_batchTimer.setTimerType(Qt::PreciseTimer);
  m_batchTimer.setInterval(kBatchPeriodMs);
  connect(&m_batchTimer, &QTimer::timeout, this, [this] { Deliver(true); });
}

ReportHandoff::~ReportHandoff() {
  Close();
}

void ReportHandoff::Close() {
  {
    MutexLock lock(m_queueMutex);
    m_queueClosed = true;
    m_queue.clear();
  }
  m_batchTimer.stop();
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
  bool post = false;
  {
    MutexLock lock(m_queueMutex);
    if (m_queueClosed) {
      return;
    }
    const bool pen = entry.kind == Entry::Kind::Report && entry.route == Route::Tablet;
    const bool key = entry.kind == Entry::Kind::Report && entry.route == Route::VendorKey;
    const bool busy = m_decoderBusy.load() != 0;
    if (pen && busy && m_lastIsBusyPen) {
      // The decoder is busy and a pen report already waits for it: the newer
      // one takes its place (a delivery is due for it already).
      m_queue.back() = std::move(entry);
      m_droppedBusyTotal.fetch_add(1);
      return;
    }
    // The window is far behind: pen reports are dropped from the display as
    // the busy decoder would drop them. Other entries are kept up to twice
    // the bound, then key reports too.
    if ((pen && m_queue.size() >= kQueueBound) || (key && m_queue.size() >= 2 * kQueueBound)) {
      if (pen) m_droppedBusyTotal.fetch_add(1);
      return;
    }
    m_queue.push_back(std::move(entry));
    m_lastIsBusyPen = pen && busy;
    post = !m_deliveryDue;
    m_deliveryDue = true;
  }
  if (post) {
    // Once per batch: the GUI thread takes everything that waits by then.
    PostToGui(this, [this] { Deliver(false); });
  }
}

void ReportHandoff::Deliver(bool fromTimer) {
  bool keepPace = false;
  {
    MutexLock lock(m_queueMutex);
    if (m_queueClosed) {
      return;
    }
    if (m_queue.empty()) {
      m_deliveryDue = false;  // the stream paused: the next report wakes the GUI thread again
      return;
    }
    m_batch.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
    m_queue.clear();
    m_lastIsBusyPen = false;
    // Busy from here, under the lock, so the worker sees every report that
    // arrives during this batch's decoding as arriving while busy.
    m_decoderBusy.store(1);
    // Reports come faster than one per period: take the next batch when the
    // period has passed, not at each report. The timer keeps the pace until
    // it finds nothing waiting.
    const auto now = std::chrono::steady_clock::now();
    keepPace = fromTimer || now - m_lastBatch < std::chrono::milliseconds(kBatchPeriodMs);
    m_lastBatch = now;
    if (!keepPace) m_deliveryDue = false;
  }
  if (keepPace) m_batchTimer.start();
  for (const Entry& entry : m_batch) {
    Decode(entry);
  }
  m_batch.clear();
  m_decoderBusy.store(0);
}

void ReportHandoff::Decode(const Entry& entry) {
  switch (entry.kind) {
    case Entry::Kind::Connected:
      if (m_sinks.connected) m_sinks.connected(entry.info, entry.battery);
      return;
    case Entry::Kind::Disconnected:
      if (m_sinks.disconnected) m_sinks.disconnected();
      return;
    case Entry::Kind::Report: {
      const auto& sink = entry.route == Route::Tablet ? m_sinks.tabletReport : m_sinks.vendorKeyReport;
      if (sink) sink(entry.report);
      m_decodedTotal.fetch_add(1);
      return;
    }
  }
}
