#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "device/ConnectionFacts.h"
#include "device/IReportTap.h"
#include "system/ThreadSafety.h"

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
// Threads: the IReportTap calls on the device worker; Drain and the sink on
// the GUI thread, which owns this object. m_mutex guards the queue only.
class CheckFeed final : public QObject, public IReportTap {
  Q_OBJECT

 public:
  struct Sink {
    std::function<void(const ConnectionFacts& facts)> opened;
    // bytes: the report's first kReportBytes bytes at most (everything the
    // decoding reads); kind: the connection's report kind.
    std::function<void(const uint8_t* bytes, int length, uint32_t kind, int64_t readNs)> report;
    std::function<void(uint64_t count)> lost;
    // byProgram: the program stopped reading (shut-down), not the unit gone.
    std::function<void(bool byProgram)> closed;
  };
  static constexpr std::size_t kMaxQueued = std::size_t{1} << 17;
  static constexpr int kReportBytes = 16;

  explicit CheckFeed(Sink sink, QObject* parent = nullptr);

  void OnConnectionOpened(const ConnectionFacts& facts, int64_t nowNs) override;
  void OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) override;
  void OnConnectionClosed(int64_t nowNs, const char* reason) override;

  // GUI thread: delivers everything queued now. Also posted by the worker;
  // call it directly once the worker has stopped, so nothing stays behind.
  void Drain();

 private:
  struct Entry {
    enum class Kind : uint8_t { Opened, Report, Lost, Closed };
    Kind kind = Kind::Report;
    uint8_t length = 0;
    bool byProgram = false;
    std::array<uint8_t, kReportBytes> bytes{};
    int64_t readNs = 0;
    uint64_t count = 0;  // Lost: reports skipped; Opened: index into the facts
  };
  void Push(Entry entry, const ConnectionFacts* facts = nullptr);  // worker thread

  Sink m_sink;
  uint32_t m_reportKind = 0;  // of the connection being read; worker thread only

  Mutex m_mutex;
  std::vector<Entry> m_entries GUARDED_BY(m_mutex);
  std::vector<ConnectionFacts> m_facts GUARDED_BY(m_mutex);
  std::size_t m_reports GUARDED_BY(m_mutex) = 0;  // report entries queued
  bool m_drainPosted GUARDED_BY(m_mutex) = false;
};
