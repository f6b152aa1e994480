#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/HidRecording.h"
#include "record/RecordingFolder.h"
#include "record/RecordingSink.h"
#include "system/IClock.h"
#include "system/ThreadSafety.h"

// Records every connection into a file of its own, in the HID recording
// format, without slowing the pen path down.
//
// The device worker calls Begin when a connection opens, Report at every
// read (before the hand-off, so reports the hand-off drops are recorded too)
// and End when it closes. Report only copies the bytes and the read time
// into a ring of fixed slots; a writer thread of the recorder's own formats
// the lines and writes them in large blocks to the file (at least every
// flush period), so the worker never waits for a disk. When the ring is full
// (the disk fell far behind) the report is counted as lost and the file says
// how many were lost where.
//
// A writing fault (disk full, folder unwritable) or the file reaching its
// size cap stops that connection's recording; the next connection starts a
// new file. Nothing else stops: the check goes on. A fault is told once per
// kind (not started, or stopped, with the system's reason) until it clears:
// the same fault at the next connections is counted, not told again, and the
// first recording written in full after it says that recording works again.
// A recording that a fault stopped before any report reached its file is
// removed (when the target made it); one stopped later is cut back to its
// whole lines.
//
// Times are steady_clock nanoseconds (the worker's read times); the file's
// times count from Begin.
//
// Threads: Begin, Report and End on one thread at a time (the worker, the
// ring's one producer). Flush and the counters on any thread. The writer
// thread owns the open file, its buffer and the target; the messages are
// sent from it. m_controlMutex guards the queue of Begin/End/Flush requests
// and nothing else; no lock is held while writing or calling out.
class Recorder {
 public:
  using MessageSink = std::function<void(const std::string& message)>;

  struct Options {
    uint64_t maxFileBytes = RecordingLimits{}.maxFileBytes;
    std::size_t ringSlots = 8192;  // rounded up to a power of two
    std::chrono::milliseconds flushPeriod{200};
  };
  static constexpr std::size_t kSlotBytes = 64;  // longer reports are cut

  Recorder(IRecordingTarget& target, Options options, MessageSink messages);
  // Finish().
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // --- The worker.
  // A connection opened at startNs; identity.started is filled from
  // wallStart when empty. An open recording is ended first.
  void Begin(RecordingIdentity identity, int64_t startNs, std::chrono::system_clock::time_point wallStart);
  // One report as read, at readNs. Nothing while no recording is open.
  void Report(const uint8_t* bytes, int32_t length, int64_t readNs) {
    if (!m_producing || length <= 0) return;
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    if (head - m_tailSeen > m_mask) {  // the ring's m_mask + 1 slots are full
      m_tailSeen = m_tail.load(std::memory_order_acquire);
      if (head - m_tailSeen > m_mask) {
        m_lostPending.fetch_add(1, std::memory_order_relaxed);
        m_lostTotal.fetch_add(1, std::memory_order_relaxed);
        return;
      }
    }
    Slot& slot = m_slots[head & m_mask];
    slot.timeNs = readNs;
    slot.length = static_cast<uint32_t>(length < static_cast<int32_t>(kSlotBytes) ? length : kSlotBytes);
    std::memcpy(slot.bytes, bytes, slot.length);
    m_head.store(head + 1, std::memory_order_release);
  }
  // The connection closed at endNs, e.g. "disconnected".
  void End(int64_t endNs, std::string reason);

  // Ends an open recording ("closed"), writes everything out, joins the
  // writer; the counters keep their last values. Once, after the worker's
  // last call (later calls do nothing).
  void Finish();

  // --- Any thread.
  // Returns when everything given before the call is written to the file.
  void Flush();
  uint64_t lostTotal() const { return m_lostTotal.load(); }
  // Recordings that a fault kept from starting or stopped, told or not.
  uint64_t faultTotal() const { return m_faults.load(); }
  uint64_t recordedTotal() const { return m_recordedTotal.load(); }
  // The file of the latest recording ("" before the first).
  std::string lastPath() const;

 private:
  // Left uninitialised on purpose: a slot is written whole before the
  // writer reads it (and then only its first `length` bytes), so the ring's
  // pages stay untouched, and cost no memory, until reports fill them.
  struct Slot {
    int64_t timeNs;
    uint32_t length;
    uint8_t bytes[kSlotBytes];
  };
  struct Control {
    enum class Kind { Begin, End, Flush, Stop };
    Kind kind = Kind::Flush;
    uint64_t at = 0;  // the ring's head when it was asked: slots before it come first
    RecordingIdentity identity;
    int64_t timeNs = 0;
    std::chrono::system_clock::time_point wallStart;
    std::string reason;
    uint64_t ticket = 0;
  };

  void Post(Control control);
  void Writer();
  // Handles slots and requests in order; false after Stop.
  bool Drain();
  void Apply(Control& control);
  void WriteSlot(const Slot& slot);
  void Append(const std::string& text);
  void WriteOut();
  void Close(int64_t endNs, const std::string& reason);
  // Finishes the file; false after telling the fault.
  bool CloseSink();
  // A write failed with error: the file is given up or cut back.
  void Stop(int error, const std::string& why);
  // A fault of this kind; told unless it is the one told last and not
  // cleared since.
  void Fault(const std::string& kind, const std::string& message);
  void Message(const std::string& message);

  IRecordingTarget& m_target;
  const Options m_options;
  MessageSink m_messages;

  // The ring: the worker writes slots and m_head, the writer m_tail.
  std::unique_ptr<Slot[]> m_slots;
  std::size_t m_mask = 0;  // the number of slots (a power of two) less one
  std::atomic<uint64_t> m_head{0};
  std::atomic<uint64_t> m_tail{0};
  bool m_producing = false;  // worker only
  uint64_t m_tailSeen = 0;   // worker only: m_tail as last read
  std::atomic<uint64_t> m_lostPending{0};
  std::atomic<uint64_t> m_lostTotal{0};
  std::atomic<uint64_t> m_recordedTotal{0};
  std::atomic<uint64_t> m_faults{0};

  mutable Mutex m_controlMutex;
  std::condition_variable m_wake;
  std::condition_variable m_flushed;
  std::deque<Control> m_controls GUARDED_BY(m_controlMutex);  // in `at` order
  uint64_t m_nextTicket GUARDED_BY(m_controlMutex) = 1;
  uint64_t m_doneTicket GUARDED_BY(m_controlMutex) = 0;
  std::string m_lastPath GUARDED_BY(m_controlMutex);

  // Writer thread only.
  // Between a Begin and its End the worker may fill slots without a word, so
  // the writer looks every flushPeriod; otherwise it sleeps until asked.
  bool m_betweenBeginAndEnd = false;
  std::unique_ptr<IRecordingSink> m_sink;
  std::string m_buffer;
  uint64_t m_written = 0;
  uint64_t m_headerBytes = 0;  // the open file's header
  uint64_t m_goodBytes = 0;    // bytes of the open file written without a fault
  std::string m_toldFault;     // the kind of the fault told last ("": none, or cleared)
  uint64_t m_unrecorded = 0;   // connections not recorded in full since then
  int64_t m_startNs = 0;
  int64_t m_lastNs = 0;

  std::thread m_writer;
};
