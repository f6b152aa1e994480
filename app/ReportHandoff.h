#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "device/DeviceInfo.h"
#include "device/ITabletDataHander.h"
#include "qc/TabletReport.h"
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
// Threads: the ITabletDataHander operations run on the worker (or any
// non-GUI thread); everything else on the GUI thread, which owns this object.
// m_mutex guards the pending slot only; it is never held while calling out.
class ReportHandoff final : public QObject, public ITabletDataHander {
  Q_OBJECT

 public:
  struct Sinks {
    std::function<void(const TabletReport&)> tabletReport;     // id 7 or 8
    std::function<void(const TabletReport&)> vendorKeyReport;  // id 0x80
    std::function<void(const DeviceInfo&, int battery)> connected;
    std::function<void()> disconnected;
  };

  explicit ReportHandoff(Sinks sinks, QObject* parent = nullptr);
  ~ReportHandoff() override;

  // Asked on the worker when a tablet connects; 0 when unset.
  void setBatteryReader(std::function<int()> reader) { m_batteryReader = std::move(reader); }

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
  bool Send(const uint8_t* bytes, int32_t length, Route route);
  void Deliver();                                      // GUI thread
  void Decode(const TabletReport& copy, Route route);  // GUI thread

  Sinks m_sinks;
  std::function<int()> m_batteryReader;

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
  Route m_pendingRoute GUARDED_BY(m_mutex) = Route::Tablet;
  bool m_hasPending GUARDED_BY(m_mutex) = false;
  uint64_t m_sentSeq GUARDED_BY(m_mutex) = 0;   // sends made
  uint64_t m_takenSeq GUARDED_BY(m_mutex) = 0;  // sends the GUI thread has copied
  bool m_closed GUARDED_BY(m_mutex) = false;
};
