/*
 * Turns the tap calls into entries of one ordered list and replays it into a sink on another
 * thread. Each tap call fills an Entry for Push, which appends it under the lock; Drain swaps the
 * list out under the same lock. Connection facts sit in a side vector, where an Opened entry finds
 * its own by index.
 */
#include "app/CheckQueue.h"

#include <algorithm>
#include <cstring>

void CheckQueue::OnConnectionOpened(const ConnectionFacts& facts, int64_t /*nowNs*/) {
  m_reportKind = facts.info.reportKind;
  Entry entry;
  entry.kind = Entry::Kind::Opened;
  Push(entry, &facts);
}

void CheckQueue::OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) {
  if (bytes == nullptr || length <= 0) {
    return;
  }
  Entry entry;
  entry.kind = Entry::Kind::Report;
  // Cut to kReportBytes before the cast, so the length fits a byte: a 64-byte report is kept as
  // its first 16.
  entry.length = static_cast<uint8_t>(std::min<int32_t>(length, kReportBytes));
  std::memcpy(entry.bytes.data(), bytes, entry.length);
  entry.readNs = readNs;
  entry.count = m_reportKind;
  Push(entry);
}

void CheckQueue::OnConnectionClosed(int64_t /*nowNs*/, const char* reason) {
  Entry entry;
  entry.kind = Entry::Kind::Closed;
  entry.byProgram = reason != nullptr && std::strcmp(reason, "closed") == 0;
  Push(entry);
}

void CheckQueue::Push(Entry entry, const ConnectionFacts* facts) {
  bool wake = false;
  {
    MutexLock lock(m_mutex);
    if (facts != nullptr) {
      entry.count = m_facts.size();  // the facts travel with the entries they belong to
      m_facts.push_back(*facts);
    }
    wake = m_entries.empty();
    if (entry.kind == Entry::Kind::Report) {
      // Only Report entries count against the limit, so opens and closes still get in. With a
      // limit of 2, five reports in a row leave two Report entries and one Lost with count 3.
      if (m_reports >= m_maxQueued) {
        // Full: the report is skipped and counted, in its place in the order.
        if (!m_entries.empty() && m_entries.back().kind == Entry::Kind::Lost) {
          ++m_entries.back().count;
        } else {
          Entry lost;
          lost.kind = Entry::Kind::Lost;
          lost.count = 1;
          m_entries.push_back(lost);
        }
        return;
      }
      ++m_reports;
    }
    m_entries.push_back(entry);
  }
  if (wake && m_woken) m_woken();
}

void CheckQueue::Drain(const Sink& sink) {
  std::vector<Entry> entries;
  std::vector<ConnectionFacts> facts;
  {
    MutexLock lock(m_mutex);
    // Both vectors leave under one lock: an Opened entry's index holds only for the facts swapped
    // out with it.
    entries.swap(m_entries);
    facts.swap(m_facts);
    m_reports = 0;
  }
  for (const Entry& entry : entries) {
    switch (entry.kind) {
      case Entry::Kind::Opened:
        if (sink.opened && entry.count < facts.size()) sink.opened(facts[entry.count]);
        break;
      case Entry::Kind::Report:
        if (sink.report)
          sink.report(entry.bytes.data(), entry.length, static_cast<uint32_t>(entry.count), entry.readNs);
        break;
      case Entry::Kind::Lost:
        if (sink.lost) sink.lost(entry.count);
        break;
      case Entry::Kind::Closed:
        if (sink.closed) sink.closed(entry.byProgram);
        break;
    }
  }
}
