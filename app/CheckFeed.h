#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>

#include "app/CheckQueue.h"
#include "device/IReportTap.h"

// Carries every connection and every report the device worker reads, with
// its read time, to the GUI thread for the check of the unit: all of them, in
// order, whatever the screen's hand-off drops for drawing. The worker only
// appends to a queue (one short lock, never a wait); the GUI thread takes
// the whole queue at once, woken once per batch, not once per report.
//
// The queue is bounded (kMaxQueued reports, about 4 MB): a GUI thread held up
// so long that it fills (16 s at 8,000 reports a second) makes the station
// skip reports, and the check is told how many (Sink::lost), so it never
// judges a unit on reports it did not see.
//
// The queue is CheckQueue's; this object adds the wake-up of the GUI thread.
//
// Threads: the IReportTap calls on the device worker; Drain and the sink on
// the GUI thread, which owns this object.
class CheckFeed final : public QObject, public IReportTap {
  Q_OBJECT

 public:
  using Sink = CheckQueue::Sink;
  static constexpr std::size_t kMaxQueued = std::size_t{1} << 17;
  static constexpr int kReportBytes = CheckQueue::kReportBytes;

  explicit CheckFeed(Sink sink, QObject* parent = nullptr);

  void OnConnectionOpened(const ConnectionFacts& facts, int64_t nowNs) override {
    m_queue.OnConnectionOpened(facts, nowNs);
  }
  void OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) override {
    m_queue.OnReportRead(bytes, length, readNs);
  }
  void OnConnectionClosed(int64_t nowNs, const char* reason) override { m_queue.OnConnectionClosed(nowNs, reason); }

  // GUI thread: delivers everything queued now. Also posted by the worker;
  // call it directly once the worker has stopped, so nothing stays behind.
  void Drain() { m_queue.Drain(m_sink); }

 private:
  Sink m_sink;
  CheckQueue m_queue;  // wakes this object's thread once per batch
};
