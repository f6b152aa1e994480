#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "device/DeviceInfo.h"
#include "device/ITabletDataHander.h"
#include "qc/TabletReport.h"
#include "qc/TimingStats.h"
#include "system/ThreadSafety.h"

// Carries connection events and reports from the device worker to the GUI
// thread.
//
// Reports with id 7 or 8 (report kind 0) are counted for the report rate and
// dropped while a decoder is busy, so the drawing never falls behind the pen.
// Otherwise the worker waits until the GUI thread has copied the report (not
// until it is decoded), so at most one report waits while another is decoded.
// Key reports with id 0x80 (kind 1) are never dropped and stay in order.
// Connection events are copied and queued; the GUI thread applies them in
// order with the reports, so they never race with drawing.
//
// Every report is stamped with a monotonic clock where the worker hands it
// over (OnTabletData), before anything may drop it: the stamp travels with a
// delivered report (TabletReport::readNs), and the pen reports' intervals of
// the connection are measured from every stamp, dropped reports included, so
// a busy GUI never shows up as a slow tablet.
//
// Threads: the ITabletDataHander operations run on the worker (or any
// non-GUI thread); everything else on the GUI thread, which owns this object.
// m_mutex guards the pending slot only; m_timingMutex the connection's timing
// only. Neither is held while calling out or while taking the other.
class ReportHandoff final : public QObject, public ITabletDataHander {
  Q_OBJECT

 public:
  struct Sinks {
    std::function<void(const TabletReport&)> tabletReport;     // id 7 or 8
    std::function<void(const TabletReport&)> vendorKeyReport;  // id 0x80
    std::function<void(const DeviceInfo&, int battery)> connected;
    std::function<void()> disconnected;
    // Just before `disconnected`: the report timing of the connection that
    // ended, as measured up to its end. Optional.
    std::function<void(const TimingFigures&)> connectionTiming;
  };
  // A monotonic clock in nanoseconds; steady_clock unless a test sets one.
  using ReadClock = std::function<int64_t()>;

  explicit ReportHandoff(Sinks sinks, QObject* parent = nullptr);
  ~ReportHandoff() override;

  // Asked on the worker when a tablet connects; 0 when unset.
  void setBatteryReader(std::function<int()> reader) { m_batteryReader = std::move(reader); }
  // Before the first report only.
  void setReadClock(ReadClock clock) { m_readClock = std::move(clock); }

  // GUI thread: the pen report timing of the connection the GUI thread was
  // last told about, so far; nothing when there is none, or when the worker
  // is already on to a connection whose event has not arrived yet.
  std::optional<TimingFigures> LiveTiming();

  void OnDeviceConnected(const DeviceInfo& info) override;
  void OnDeviceDisconnected(const DeviceInfo& info) override;
  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) override;

  // GUI thread: the count since the last call, which restarts it at 0.
  int TakeReportCount() { return m_reportCount.exchange(0); }
  // GUI thread, at shut-down: a worker waiting for the GUI is released and
  // every later hand-off fails at once.
  void Close();

  bool decoderBusy() const { return m_decoderBusy.load() != 0; }
  // Totals for the life of the object (benchmarks, traces).
  uint64_t decodedTotal() const { return m_decodedTotal.load(); }
  uint64_t droppedBusyTotal() const { return m_droppedBusyTotal.load(); }
  uint64_t countedTotal() const { return m_countedTotal.load(); }

 private:
  enum class Route { Tablet, VendorKey };
  bool Send(const uint8_t* bytes, int32_t length, Route route, int64_t readNs);
  void Deliver();                                      // GUI thread
  void Decode(const TabletReport& copy, Route route);  // GUI thread

  Sinks m_sinks;
  std::function<int()> m_batteryReader;
  ReadClock m_readClock;

  // The connection's pen report timing: written by the worker, read by the
  // GUI thread, under m_timingMutex.
  Mutex m_timingMutex;
  PenReportTiming m_timing GUARDED_BY(m_timingMutex);
  uint64_t m_connection GUARDED_BY(m_timingMutex) = 0;  // connections the worker has begun
  // Connection events the GUI thread has applied (written there only).
  uint64_t m_connectionsApplied GUARDED_BY(m_timingMutex) = 0;

  std::atomic<int32_t> m_reportCount{0};
  std::atomic<int32_t> m_decoderBusy{0};
  std::atomic<uint64_t> m_decodedTotal{0};
  std::atomic<uint64_t> m_droppedBusyTotal{0};
  std::atomic<uint64_t> m_countedTotal{0};

  // The pending send: the worker's bytes, valid until the GUI thread copied them.
  Mutex m_mutex;
  std::condition_variable m_changed;
  const uint8_t* m_pendingBytes GUARDED_BY(m_mutex) = nullptr;
  int32_t m_pendingLength GUARDED_BY(m_mutex) = 0;
  int64_t m_pendingReadNs GUARDED_BY(m_mutex) = 0;
  Route m_pendingRoute GUARDED_BY(m_mutex) = Route::Tablet;
  bool m_hasPending GUARDED_BY(m_mutex) = false;
  uint64_t m_sentSeq GUARDED_BY(m_mutex) = 0;   // sends made
  uint64_t m_takenSeq GUARDED_BY(m_mutex) = 0;  // sends the GUI thread has copied
  bool m_closed GUARDED_BY(m_mutex) = false;
};
