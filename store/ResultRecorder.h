#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qc/check/CheckResult.h"
#include "system/ThreadSafety.h"

class SqliteResultStore;

// Keeps every ended check: first in the station's SQLite store, then, when
// QC.cfg names a fleet server, uploaded to PostgreSQL.
//
// Record() only queues: a thread of the recorder's own writes the store, so
// the GUI thread never waits for the disk. When the store cannot be written
// (locked, corrupt, read-only, full) the result stays in memory, is appended
// to the fallback file (JSON lines, in the user's state folder) and the store
// is tried again later; once it takes results again, it takes the fallback
// file's too and the file goes. A second thread uploads what the store holds
// and the server lacks, in batches, idempotently by result id, backing off
// while the server is down or slow; nothing is lost and nothing doubled.
//
// Threads: Record, the counts and Stop from any thread. m_mutex guards the
// queue and the stop flag only; the store thread alone owns the unstored
// results, its SQLite connection and the fallback file; the upload thread its
// own SQLite connection and the server's. The message sink is called on
// those threads (the GUI posts it to itself).
class ResultRecorder {
 public:
  struct Options {
    std::string databasePath;                        // the SQLite file
    std::string fallbackPath;                        // JSON lines of results the store did not take
    std::string server;                              // PostgreSQL connection string; empty: none
    std::chrono::milliseconds retryDelay{2000};      // first retry after a failure,
    std::chrono::milliseconds maxRetryDelay{60000};  // doubling up to this
    std::chrono::milliseconds serverTimeout{10000};  // any one wait on the server
    int uploadBatch = 100;
    int busyTimeoutMs = 5000;
  };
  // A new trouble of the store or the server, or its end; once each.
  using MessageSink = std::function<void(const std::string& message)>;

  ResultRecorder(Options options, MessageSink messages);
  ~ResultRecorder();
  ResultRecorder(const ResultRecorder&) = delete;
  ResultRecorder& operator=(const ResultRecorder&) = delete;

  // Any thread; returns at once. After Stop() the result goes straight to
  // the fallback file.
  void Record(CheckResult result);

  // Results not on the fleet server yet (0 without one).
  int64_t waitingForUpload() const;
  // Results the store has not taken yet (queued, or kept after a failure).
  int64_t waitingToStore() const { return m_waitingToStore.load(); }
  bool serverConfigured() const { return !m_options.server.empty(); }

  // Waits until nothing waits to be stored (and, with a server, uploaded) or
  // the time is up; true when everything got there. For tests and tools.
  bool WaitUntilSettled(std::chrono::milliseconds timeout);

  // Ends both threads: the store thread takes what is queued first (results
  // it cannot store are in the fallback file), an upload under way is cut
  // off (it is repeated at the next start). Idempotent.
  void Stop();

 private:
  void StoreLoop();
  void UploadLoop();
  bool StoreHeld(SqliteResultStore& store);       // store thread
  bool ImportFallback(SqliteResultStore& store);  // false when the store failed
  void AppendToFallback(const std::vector<CheckResult>& results);
  bool WaitForStop(std::chrono::milliseconds delay);  // true when stopping
  void Say(std::string& last, const std::string& message);

  Options m_options;
  MessageSink m_messages;

  mutable Mutex m_mutex;
  std::condition_variable m_changed;  // queue, stop, or something stored
  std::deque<CheckResult> m_queue GUARDED_BY(m_mutex);
  bool m_stopping GUARDED_BY(m_mutex) = false;
  uint64_t m_storedGeneration GUARDED_BY(m_mutex) = 0;  // bumped whenever results were stored

  // Store thread only.
  std::vector<CheckResult> m_unstored;
  std::set<std::string> m_inFallback;  // ids written to the fallback file
  std::string m_storeTrouble;

  // Upload thread only.
  std::string m_uploadTrouble;

  std::atomic<int64_t> m_waitingToStore{0};
  std::atomic<int64_t> m_pendingInStore{0};  // counted by the upload thread
  std::atomic<bool> m_storeSettled{false};   // the last pass stored everything, nothing queued since
  std::atomic<bool> m_uploadSettled{true};
  int m_stopFd = -1;  // eventfd: readable once Stop() was called

  std::thread m_storeThread;
  std::thread m_uploadThread;
};
