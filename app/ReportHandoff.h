#pragma once

#include <QObject>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

#include "device/DeviceInfo.h"
#include "device/ITabletDataHander.h"
#include "device/TabletReport.h"
#include "system/ThreadSafety.h"

// Carries connection events and reports from the device worker to the screen
// on the GUI thread.
//
// The worker never waits here: each report is stamped, counted and queued,
// and the worker goes back to reading, so the read times it stamps are the
// tablet's timing, not the window's. A display thread of the hand-off's own
// takes the queue in order and hands each report to the GUI thread: reports
// with id 7 or 8 (report kind 0) are dropped while a decoder is busy, so the
// drawing never falls behind the pen; otherwise the display thread waits
// until the GUI thread has copied the report (not until it is decoded), so
// at most one report waits while another is decoded. Key reports with id
// 0x80 (kind 1) are never dropped for being busy and stay in order.
// Connection events are copied and queued the same way; the GUI thread
// applies them in order with the reports, so they never race with drawing.
//
// The screen is all this feeds: the check of the unit sees every report
// through its own path (CheckFeed). The queue is bounded (kQueueBound): when
// the GUI thread is held up so long that it fills, pen reports are dropped
// from the display as if the decoder were busy.
//
// Threads: the ITabletDataHander operations run on the worker (or any
// non-GUI thread); Deliver and the sinks on the GUI thread, which owns this
// object; the display thread only moves entries from the queue to the GUI
// thread. m_queueMutex guards the queue, m_mutex the pending send; neither
// is held while calling out or while taking the other.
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

  explicit ReportHandoff(Sinks sinks, QObject* parent = nullptr);
  ~ReportHandoff() override;

  // Asked on the worker when a tablet connects; 0 when unset.
  void setBatteryReader(std::function<int()> reader) { m_batteryReader = std::move(reader); }

  void OnDeviceConnected(const DeviceInfo& info) override;
  void OnDeviceDisconnected(const DeviceInfo& info) override;
  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) override;

  // GUI thread: the count since the last call, which restarts it at 0.
  int TakeReportCount() { return m_reportCount.exchange(0); }
  // GUI thread, at shut-down: the display thread ends (a send waiting for
  // the GUI thread is released) and every later hand-off is dropped.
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
  void DisplayLoop();                                  // display thread
  bool Send(const TabletReport& report, Route route);  // display thread
  void Deliver();                                      // GUI thread
  void Decode(const TabletReport& copy, Route route);  // GUI thread

  Sinks m_sinks;
  std::function<int()> m_batteryReader;

  std::atomic<int32_t> m_reportCount{0};
  std::atomic<int32_t> m_decoderBusy{0};
  std::atomic<uint64_t> m_decodedTotal{0};
  std::atomic<uint64_t> m_droppedBusyTotal{0};
  std::atomic<uint64_t> m_countedTotal{0};

  // The worker's queue to the display thread.
  Mutex m_queueMutex;
  std::condition_variable m_queueChanged;
  std::deque<Entry> m_queue GUARDED_BY(m_queueMutex);
  bool m_queueClosed GUARDED_BY(m_queueMutex) = false;

  // The pending send: the display thread's report, until the GUI thread
  // copied it.
  Mutex m_mutex;
  std::condition_variable m_changed;
  TabletReport m_pending GUARDED_BY(m_mutex);
  Route m_pendingRoute GUARDED_BY(m_mutex) = Route::Tablet;
  bool m_hasPending GUARDED_BY(m_mutex) = false;
  uint64_t m_sentSeq GUARDED_BY(m_mutex) = 0;   // sends made
  uint64_t m_takenSeq GUARDED_BY(m_mutex) = 0;  // sends the GUI thread has copied
  bool m_closed GUARDED_BY(m_mutex) = false;

  std::thread m_display;  // last: starts when everything above is ready
};
