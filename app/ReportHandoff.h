#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "device/DeviceInfo.h"
#include "device/ITabletDataHander.h"
#include "device/TabletReport.h"
#include "system/ThreadSafety.h"

// Carries connection events and reports from the device worker to the screen
// on the GUI thread.
//
// The worker never waits here: each report is stamped, counted and queued,
// and the worker goes back to reading, so the read times it stamps are the
// tablet's timing, not the window's. The GUI thread takes the queue in
// batches: the worker wakes it once when the queue stops being empty, and
// the GUI thread decodes everything that waits, in order. While reports keep
// coming faster than one per kBatchPeriod, the GUI thread takes the next
// batch when that period has passed since the last instead of being woken
// for each report; with nothing coming nothing wakes.
//
// Drop rule: while the GUI thread decodes (decoderBusy), a pen report (id 7
// or 8, report kind 0) that arrives replaces the pen report that arrived
// before it in the same busy spell, so at most one waits for the decoder and
// the drawing never falls behind the pen; the replaced one is dropped from
// the display (it has been counted). Key reports with id 0x80 (kind 1) are
// never dropped for being busy and stay in order. Connection events are
// copied and queued the same way; the GUI thread applies them in order with
// the reports, so they never race with drawing.
//
// The screen is all this feeds: the check of the unit sees every report
// through its own path (CheckFeed). The queue is bounded (kQueueBound): when
// the GUI thread is held up so long that it fills, pen reports are dropped
// from the display as if the decoder were busy.
//
// Threads: the ITabletDataHander operations run on the worker (or any
// non-GUI thread); Deliver, Close and the sinks on the GUI thread, which owns
// this object and m_batchTimer. m_queueMutex guards the queue and the
// delivery state; it is never held while calling out.
class ReportHandoff final : public QObject, public ITabletDataHander {
  Q_OBJECT

 public:
  struct Sinks {
    std::function<void(const TabletReport&)> tabletReport;     // id 7 or 8
    std::function<void(const TabletReport&)> vendorKeyReport;  // id 0x80
    std::function<void(const DeviceInfo&, int battery)> connected;
    std::function<void()> disconnected;
  };
  static constexpr std::size_t kQueueBound = 1024;
  // A batch taken sooner than this after the previous one: the next one waits
  // for the period (a fast tablet costs the GUI thread one wake-up per period,
  // not one per report; at 8 kHz about 16 reports).
  static constexpr int kBatchPeriodMs = 2;

  explicit ReportHandoff(Sinks sinks, QObject* parent = nullptr);
  ~ReportHandoff() override;

  // Asked on the worker when a tablet connects; 0 when unset.
  void setBatteryReader(std::function<int()> reader) { m_batteryReader = std::move(reader); }

  void OnDeviceConnected(const DeviceInfo& info) override;
  void OnDeviceDisconnected(const DeviceInfo& info) override;
  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) override;

  // GUI thread: the count since the last call, which restarts it at 0.
  int TakeReportCount() { return m_reportCount.exchange(0); }
  // GUI thread, at shut-down: what waits is dropped, nothing is decoded
  // after it and every later hand-off is dropped.
  void Close();

  bool decoderBusy() const { return m_decoderBusy.load() != 0; }
  // Totals for the life of the object (benchmarks, traces).
  uint64_t decodedTotal() const { return m_decodedTotal.load(); }
  uint64_t droppedBusyTotal() const { return m_droppedBusyTotal.load(); }
  uint64_t countedTotal() const { return m_countedTotal.load(); }

 private:
  enum class Route { Tablet, VendorKey };
  struct Entry {
    enum class Kind { Report, Connected, Disconnected };
    Kind kind = Kind::Report;
    Route route = Route::Tablet;
    TabletReport report;
    DeviceInfo info;
    int battery = 0;
  };
  void Push(Entry entry);
  // GUI thread: decodes what waits; fromTimer when the batch timer asked.
  void Deliver(bool fromTimer);
  void Decode(const Entry& entry);  // GUI thread

  Sinks m_sinks;
  std::function<int()> m_batteryReader;

  std::atomic<int32_t> m_reportCount{0};
  std::atomic<int32_t> m_decoderBusy{0};
  std::atomic<uint64_t> m_decodedTotal{0};
  std::atomic<uint64_t> m_droppedBusyTotal{0};
  std::atomic<uint64_t> m_countedTotal{0};

  // The worker's queue to the GUI thread.
  Mutex m_queueMutex;
  std::deque<Entry> m_queue GUARDED_BY(m_queueMutex);
  // A Deliver is posted or the batch timer runs: the worker posts no other.
  bool m_deliveryDue GUARDED_BY(m_queueMutex) = false;
  // The queue's last entry is a pen report that came while the decoder was
  // busy: the next such one replaces it.
  bool m_lastIsBusyPen GUARDED_BY(m_queueMutex) = false;
  bool m_queueClosed GUARDED_BY(m_queueMutex) = false;

  // GUI thread only.
  QTimer m_batchTimer;                                // the next batch of a fast tablet
  std::chrono::steady_clock::time_point m_lastBatch;  // when the last batch was taken
  std::vector<Entry> m_batch;                         // the batch being decoded, kept for its capacity
};
