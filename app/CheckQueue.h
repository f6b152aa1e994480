#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "device/ConnectionFacts.h"
#include "device/IReportTap.h"
#include "system/ThreadSafety.h"

// Carries every connection and every report the device worker reads, with
// its read time, to the thread that checks the unit, which takes them with
// Drain(): the probe's main thread whenever it likes, or the window's GUI
// thread when woken (CheckFeed gives a `woken` call that posts the drain). The
// worker only appends (one short lock, never a wait); Drain takes the whole
// queue at once and calls the sink with no lock held.
//
// Bounded (kMaxQueued reports by default, about 2 MB). A reader drained every tenth of
// a second never comes near it; one that falls so far behind makes the queue
// skip reports, counted in their place (Sink::lost), so the check is told and
// never judges a unit on reports it did not see.
//
// Threads: the IReportTap calls on the device worker; Drain and the sink on
// the one reading thread. m_mutex guards the queue only.
class CheckQueue final : public IReportTap {
 public:
  struct Sink {
    std::function<void(const ConnectionFacts& facts)> opened;
    // bytes: the report's first kReportBytes bytes at most (everything the
    // check's decoding reads); kind: the connection's report kind.
    std::function<void(const uint8_t* bytes, int length, uint32_t kind, int64_t readNs)> report;
    std::function<void(uint64_t count)> lost;
    // byProgram: the program stopped reading (it closed the connection), not
    // the unit gone.
    std::function<void(bool byProgram)> closed;
  };
  static constexpr std::size_t kMaxQueued = std::size_t{1} << 16;
  static constexpr int kReportBytes = 16;

  // `woken`, if given, is called on the worker (no lock held) when an entry
  // lands in an empty queue: once per batch, until the next Drain.
  explicit CheckQueue(std::size_t maxQueued = kMaxQueued, std::function<void()> woken = {})
      : m_maxQueued(maxQueued), m_woken(std::move(woken)) {}

  void OnConnectionOpened(const ConnectionFacts& facts, int64_t nowNs) override;
  void OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) override;
  void OnConnectionClosed(int64_t nowNs, const char* reason) override;

  // The reading thread: delivers everything queued now, in order.
  void Drain(const Sink& sink);

 private:
  struct Entry {
    enum class Kind : uint8_t { Opened, Report, Lost, Closed };
    Kind kind = Kind::Report;
    uint8_t length = 0;
    bool byProgram = false;
    std::array<uint8_t, kReportBytes> bytes{};
    int64_t readNs = 0;
    uint64_t count = 0;  // Lost: reports skipped; Opened: index into the facts; Report: the report kind
  };
  void Push(Entry entry, const ConnectionFacts* facts = nullptr);  // worker thread

  const std::size_t m_maxQueued;
  const std::function<void()> m_woken;
  uint32_t m_reportKind = 0;  // of the connection being read; worker thread only

  Mutex m_mutex;
  std::vector<Entry> m_entries GUARDED_BY(m_mutex);
  std::vector<ConnectionFacts> m_facts GUARDED_BY(m_mutex);
  std::size_t m_reports GUARDED_BY(m_mutex) = 0;  // report entries queued
};
