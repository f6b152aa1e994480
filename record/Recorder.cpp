/*
 * Carries reports from the producing thread through a ring of slots to one writer thread, which
 * formats them into m_buffer and passes that to the sink in blocks. Begin, End, Flush and Stop
 * travel in a queue beside the ring, each stamped with the ring's head, and Drain uses the stamps
 * to apply each one at its exact place among the reports. m_sink is null whenever no file is open.
 * A write can fail inside Append or WriteOut and reset it, so code that uses m_sink after them
 * must test it again.
 */
#include "record/Recorder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <optional>

#include "record/HidRecordingWriter.h"
#include "system/ErrnoText.h"

namespace {

constexpr std::size_t kWriteBlock = std::size_t{64} * 1024;
// Room kept at the end of a file for the lines that close it.
constexpr uint64_t kClosingRoom = 256;

std::string UtcText(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms < 0 ? ms + 1000 : ms));
  return out;
}

std::string SizeText(uint64_t bytes) {
  if (bytes % RecordingLimits::kMiB == 0) return std::to_string(bytes / RecordingLimits::kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// 1999 ns gives 1: parts of a microsecond are dropped. A time before the start counts as 0.
int64_t MicrosBetween(int64_t fromNs, int64_t toNs) {
  return toNs > fromNs ? (toNs - fromNs) / 1000 : 0;
}

}  // namespace

Recorder::Recorder(IRecordingTarget& target, Options options, MessageSink messages)
    : m_target(target), m_options(options), m_messages(std::move(messages)) {
  // A power of two lets head & m_mask stand for the modulo: 5000 asked for gives 8192 slots and
  // mask 8191, and 0 gives 2 slots.
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(options.ringSlots, 2));
  m_slots = std::make_unique_for_overwrite<Slot[]>(slots);
  m_mask = slots - 1;
  m_buffer.reserve(kWriteBlock + 4096);
  // Started last, because Writer uses the ring, the mask and the buffer at once.
  m_writer = std::thread([this] { Writer(); });
}

Recorder::~Recorder() {
  Finish();
}

void Recorder::Finish() {
  if (!m_writer.joinable()) return;
  Control stop;
  stop.kind = Control::Kind::Stop;
  Post(std::move(stop));
  m_writer.join();
}

void Recorder::Post(Control control) {
  {
    MutexLock lock(m_controlMutex);
    // Read under the lock, so that the stamps in the queue never go down; Drain looks only at the
    // front one.
    control.at = m_head.load(std::memory_order_acquire);
    m_controls.push_back(std::move(control));
  }
  m_wake.notify_all();
}

void Recorder::Begin(RecordingIdentity identity, int64_t startNs, std::chrono::system_clock::time_point wallStart) {
  Control c;
  c.kind = Control::Kind::Begin;
  c.identity = std::move(identity);
  c.timeNs = startNs;
  c.wallStart = wallStart;
  Post(std::move(c));
  m_producing = true;
}

void Recorder::End(int64_t endNs, std::string reason) {
  if (!m_producing) return;
  m_producing = false;
  Control c;
  c.kind = Control::Kind::End;
  c.timeNs = endNs;
  c.reason = std::move(reason);
  Post(std::move(c));
}

void Recorder::Flush() {
  uint64_t ticket = 0;
  {
    // Ticket, stamp and place in the queue are taken under one lock, so a finished ticket means
    // that all lower ones are finished too.
    MutexLock lock(m_controlMutex);
    ticket = m_nextTicket++;
    Control c;
    c.kind = Control::Kind::Flush;
    c.ticket = ticket;
    c.at = m_head.load(std::memory_order_acquire);
    m_controls.push_back(std::move(c));
  }
  m_wake.notify_all();
  MutexLock lock(m_controlMutex);
  while (m_doneTicket < ticket) lock.Wait(m_flushed);
}

std::string Recorder::lastPath() const {
  MutexLock lock(m_controlMutex);
  return m_lastPath;
}

void Recorder::Message(const std::string& message) {
  if (m_messages) m_messages(message);
}

void Recorder::Writer() {
  for (;;) {
    {
      MutexLock lock(m_controlMutex);
      if (m_betweenBeginAndEnd) {
        const auto until = std::chrono::steady_clock::now() + m_options.flushPeriod;
        while (m_controls.empty() && lock.WaitUntil(m_wake, until) == std::cv_status::no_timeout) {
        }
      } else {
        while (m_controls.empty()) lock.Wait(m_wake);  // no connection: nothing can come but a request
      }
    }
    const bool going = Drain();
    WriteOut();
    if (!going) return;
  }
}

// Writes slots up to the front request's stamp, applies the request, then goes on. With tail 10,
// head 20 and a request at 14, slots 10 to 13 are written, the request is applied, and slots 14 to
// 19 follow.
bool Recorder::Drain() {
  for (;;) {
    const uint64_t head = m_head.load(std::memory_order_acquire);
    std::optional<Control> next;
    uint64_t limit = head;
    {
      MutexLock lock(m_controlMutex);
      if (!m_controls.empty()) {
        limit = m_controls.front().at;
        if (limit == m_tail.load(std::memory_order_relaxed)) {
          next = std::move(m_controls.front());
          m_controls.pop_front();
        }
      }
    }
    if (next) {
      const bool stop = next->kind == Control::Kind::Stop;
      Apply(*next);
      if (stop) return false;
      continue;
    }
    uint64_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail >= limit) return true;
    for (; tail < limit; ++tail) {
      WriteSlot(m_slots[tail & m_mask]);
      // Released one by one, and only after the slot is read: from here on the worker may
      // overwrite it.
      m_tail.store(tail + 1, std::memory_order_release);
    }
    // A request stamped with this same head stays queued; Writer then finds the queue not empty
    // and comes back without waiting.
    if (limit == head) return true;  // no request waits behind these slots
  }
}

void Recorder::Apply(Control& c) {
  switch (c.kind) {
    case Control::Kind::Begin: {
      // Set even if the file cannot be opened, since the worker fills slots all the same and they
      // must be emptied.
      m_betweenBeginAndEnd = true;
      // Must come before m_startNs changes: the old file's end time counts from its own start.
      if (m_sink) Close(c.timeNs, "replaced");
      m_startNs = c.timeNs;
      m_lastNs = c.timeNs;
      m_written = 0;
      m_lostPending.store(0);
      if (c.identity.started.empty()) c.identity.started = UtcText(c.wallStart);
      c.identity.ours = true;
      RecordingFileName name;
      name.started = c.wallStart;
      name.rdCode = c.identity.info ? c.identity.info->rdCode : std::u16string();
      name.serial = c.identity.serial;
      RecordingFault fault;
      m_sink = m_target.OpenRecording(name, &fault);
      if (!m_sink) {
        Fault("not started " + std::to_string(fault.code),
              "Recording not started: " + fault.message + ". The check goes on without a recording.");
        return;
      }
      {
        MutexLock lock(m_controlMutex);
        m_lastPath = m_sink->path();
      }
      m_goodBytes = 0;
      const std::string header = FormatRecordingHeader(c.identity);
      // Set before Append, which can write a long header at once; if that fails, Stop compares
      // against this size.
      m_headerBytes = header.size();
      Append(header);
      break;
    }
    case Control::Kind::End:
      m_betweenBeginAndEnd = false;
      if (m_sink) Close(c.timeNs, c.reason);
      break;
    case Control::Kind::Stop:
      if (m_sink) Close(std::max(m_lastNs, SteadyNowNs()), "closed");
      break;
    case Control::Kind::Flush:
      WriteOut();
      {
        MutexLock lock(m_controlMutex);
        // Also reached after a failed write, so a fault does not leave Flush waiting.
        m_doneTicket = std::max(m_doneTicket, c.ticket);
      }
      m_flushed.notify_all();
      break;
  }
}

void Recorder::WriteSlot(const Slot& slot) {
  if (!m_sink) return;
  // The exchange reads and clears in one step, so a loss the worker counts meanwhile is kept for
  // the next line.
  if (const uint64_t lost = m_lostPending.exchange(0); lost != 0) {
    Append(FormatLostLine(lost));
    if (!m_sink) return;
  }
  const std::size_t before = m_buffer.size();
  const int64_t timeUs = MicrosBetween(m_startNs, slot.timeNs);
  AppendEventLine(m_buffer, timeUs, slot.bytes, slot.length);
  // The line is formatted first and then measured with the closing room. With a cap of 1000000,
  // 999600 written and 200 in the buffer, the sum 1000056 is over, so the line is taken back
  // below.
  const bool full = m_written + m_buffer.size() + kClosingRoom > m_options.maxFileBytes;
  // A reader refuses a time beyond the longest recording: the file stops
  // before it, and stays readable.
  const bool tooLong = timeUs > kMaxRecordingUs;
  if (full || tooLong) {
    m_buffer.resize(before);
    const std::string path = m_sink->path();
    const std::string limit = full ? "size limit of " + SizeText(m_options.maxFileBytes)
                                   : "longest recording time of " + std::to_string(kMaxRecordingSeconds) + " s";
    Append(FormatStoppedLine("at the " + limit));
    WriteOut();
    if (!m_sink) return;  // the fault's message said it
    if (!CloseSink()) return;
    Message("Recording stopped: " + path + " reached its " + limit + ". The check goes on.");
    return;
  }
  m_lastNs = slot.timeNs;
  m_recordedTotal.fetch_add(1, std::memory_order_relaxed);
  if (m_buffer.size() >= kWriteBlock) WriteOut();
}

void Recorder::Append(const std::string& text) {
  m_buffer += text;
  if (m_buffer.size() >= kWriteBlock) WriteOut();
}

void Recorder::WriteOut() {
  if (m_buffer.empty()) return;
  if (!m_sink) {
    m_buffer.clear();
    return;
  }
  int error = 0;
  const bool ok = m_sink->Write(m_buffer.data(), m_buffer.size(), &error);
  m_written += m_buffer.size();
  // Counts just the blocks written without error. Each block ends at a line end, because lines are
  // appended whole, so Stop can cut the file here.
  if (ok) m_goodBytes += m_buffer.size();
  m_buffer.clear();
  if (!ok) Stop(error, "cannot write " + m_sink->path() + ": " + ErrnoText(error));
}

void Recorder::Close(int64_t endNs, const std::string& reason) {
  if (const uint64_t lost = m_lostPending.exchange(0); lost != 0) Append(FormatLostLine(lost));
  // If the line before hit a fault, this text only lands in m_buffer, and WriteOut clears it.
  Append(FormatEndLine(std::min(MicrosBetween(m_startNs, endNs), kMaxRecordingUs), reason));
  WriteOut();
  if (!m_sink) return;  // stopped by a fault while writing out
  CloseSink();
}

bool Recorder::CloseSink() {
  const std::string path = m_sink->path();
  std::string why;
  int error = 0;
  const bool closed = m_sink->Close(&why, &error);
  m_sink.reset();
  if (!closed) {
    Fault("stopped " + std::to_string(error),
          "Recording stopped: cannot write " + path + ": " + why + ". The check goes on without a recording.");
    return false;
  }
  if (!m_toldFault.empty()) {
    Message("Recording works again: " + path + " was written in full; " + std::to_string(m_unrecorded) +
            (m_unrecorded == 1 ? " connection before it was not." : " connections before it were not."));
    m_toldFault.clear();
    m_unrecorded = 0;
  }
  return true;
}

void Recorder::Stop(int error, const std::string& why) {
  // Nothing of the connection reached the file (no report after the header,
  // or not even that): the file is given up, and removed when the target
  // made it. Otherwise it is cut back to the whole lines written, so that it
  // stays readable.
  if (m_goodBytes <= m_headerBytes) {
    m_sink->Discard();
  } else {
    // Cut before closing, while the sink is still open. An error from Close is dropped, since the
    // first one is reported below.
    m_sink->CutTo(m_goodBytes);
    std::string ignored;
    int alsoIgnored = 0;
    m_sink->Close(&ignored, &alsoIgnored);
  }
  m_sink.reset();
  m_buffer.clear();
  Fault("stopped " + std::to_string(error), "Recording stopped: " + why + ". The check goes on without a recording.");
}

// The kind carries the error code, so a different code is told anew. The same kind at three
// connections in a row gives one message but adds 3 to both counts.
void Recorder::Fault(const std::string& kind, const std::string& message) {
  m_faults.fetch_add(1, std::memory_order_relaxed);
  ++m_unrecorded;
  if (kind == m_toldFault) return;  // told already, and not cleared since
  m_toldFault = kind;
  Message(message);
}
