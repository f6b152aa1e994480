#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
// Durability: Record() and UpdateSerial() take a callback that says when the
// result (or its serial) is durable: committed to the store, or appended
// whole and synced to the fallback file. It is called once, on the store
// thread, and must not wait for anything: the GUI side only posts it to
// itself (QMetaObject::invokeMethod with a queued connection), so the window
// never waits for the disk. A result that is never made durable (neither the
// store nor the fallback file could be written by the time the recorder
// stopped) gets no call; it is among unkept() after Stop().
//
// Text is kept valid UTF-8 without NUL (invalid bytes become U+FFFD, NULs are
// dropped) and made so again before it leaves for the server.
//
// Uploads go on past a bad row: a stored result that cannot be read back, or
// that the server refuses, is set aside (its upload state in the store says
// so, and the export shows it), told once, and later ones are uploaded.
// Results whose reports did not come from a unit (simulated, replayed) are
// kept on the station and not uploaded unless Options::uploadSimulated.
//
// Stopping is bounded: a store locked by another program is waited for at
// most Options::stopGrace after Stop(), then what is left goes to the
// fallback file; a server that does not answer, or whose name does not
// resolve, is given up at once (see PostgresConnector).
//
// Threads: Record, UpdateSerial, the counts and Stop from any thread.
// m_mutex guards the queue, the stop flag and the unkept results; the store
// thread alone owns the results it has not stored yet, its SQLite connection,
// the fallback file and the results awaiting a serial; the upload thread its
// own SQLite connection and the server's. The message sink and the durability
// callbacks are called on those threads (the GUI posts them to itself).
class ResultRecorder {
 public:
  struct Options {
    std::string databasePath;  // the SQLite file
    std::string fallbackPath;  // JSON lines of results the store did not take
    std::string server;        // PostgreSQL connection string; empty: none
    // Folders of the station's own (its data and state folders): made when
    // missing and kept 0700, an existing one of this account's tightened. Not
    // the folder of a store named on the command line, nor a portable
    // program's folder.
    std::vector<std::string> privateFolders;
    // Upload the checks of simulated and replayed tablets too; by default
    // only units' checks go to the fleet (QC.cfg's UploadSimulated).
    bool uploadSimulated = false;
    std::chrono::milliseconds retryDelay{2000};      // first retry after a failure,
    std::chrono::milliseconds maxRetryDelay{60000};  // doubling up to this
    std::chrono::milliseconds serverTimeout{10000};  // any one wait on the server
    int uploadBatch = 100;
    int busyTimeoutMs = 5000;  // a store locked by another program is waited for this long
    // After Stop(), a locked store is waited for at most this long; then
    // what is left goes to the fallback file.
    std::chrono::milliseconds stopGrace{300};
  };
  // A new trouble of the store or the server, or its end; once each.
  using MessageSink = std::function<void(const std::string& message)>;

  // Where a result became durable.
  enum class Kept { InStore, InFallbackFile };
  // Called once, on the store thread, when the result (or its completed
  // serial) is durable. Must return at once (post it; never wait).
  using KeptCallback = std::function<void(const std::string& resultId, Kept where)>;

  ResultRecorder(Options options, MessageSink messages);
  ~ResultRecorder();
  ResultRecorder(const ResultRecorder&) = delete;
  ResultRecorder& operator=(const ResultRecorder&) = delete;

  // Any thread; returns at once. A result with serialPending is stored as it
  // is (durable first) and completed by UpdateSerial. After Stop() the result
  // goes straight to the fallback file, on the caller's thread.
  void Record(CheckResult result, KeptCallback onKept = {});

  // Completes a result recorded with serialPending: its serial is set and it
  // is no longer pending, wherever it is by then (queued, in memory, in the
  // fallback file or in the store). Any thread; returns at once; in order
  // with Record. An empty serial completes it without one (the operator
  // cancelled). A result that is not awaiting a serial is left as it is (and
  // told by a message). After Stop() it is appended to the fallback file on
  // the caller's thread.
  void UpdateSerial(const std::string& resultId, std::string serial, KeptCallback onKept = {});

  // Results not on the fleet server yet (0 without one).
  int64_t waitingForUpload() const;
  // Results the store has not taken yet (queued, or kept after a failure).
  int64_t waitingToStore() const { return m_waitingToStore.load(); }
  bool serverConfigured() const { return !m_options.server.empty(); }

  // Waits until nothing waits to be stored (and, with a server, uploaded) or
  // the time is up; true when everything got there. For tests and tools.
  bool WaitUntilSettled(std::chrono::milliseconds timeout);

  // Ends both threads: the store thread takes what is queued first (results
  // it cannot store go to the fallback file), an upload under way is cut off
  // (it is repeated at the next start). Bounded: see Options::stopGrace.
  // Idempotent.
  void Stop();

  // After Stop(): the results that could not be kept anywhere (neither the
  // store nor the fallback file took them), oldest first.
  std::vector<CheckResult> unkept() const;
  std::size_t unkeptCount() const;

  // Writes the unkept results, one JSON result a line (the fallback file's
  // form, which the station takes back when the file is put in the fallback
  // file's place), to a new file (0600) in `folder`:
  // unstored-results-YYYYMMDD-HHMMSS.jsonl, with -2, -3, ... when taken.
  // Nothing is replaced. On success they are no longer unkept.
  struct Saved {
    bool ok = false;
    std::size_t count = 0;
    std::string path;   // the file written
    std::string error;  // why not, for people
  };
  Saved SaveUnkept(const std::string& folder);

 private:
  // One request of Record or UpdateSerial, in order.
  struct Request {
    CheckResult result;    // Record
    std::string resultId;  // UpdateSerial
    std::string serial;
    bool isSerial = false;
    KeptCallback onKept;
  };
  // A result the store thread holds until the store takes it.
  struct Entry {
    CheckResult result;
    // Completes the serial of a result the store may hold already.
    bool completesSerial = false;
    std::vector<KeptCallback> onKept;  // told once it is durable
  };

  void StoreLoop();
  void UploadLoop();
  void Take(std::deque<Request>& requests);       // store thread
  void ApplySerial(Request& request);             // store thread
  bool StoreHeld(SqliteResultStore& store);       // store thread
  bool ImportFallback(SqliteResultStore& store);  // false when the store failed
  // Appends the entries not in the fallback file yet; the error text.
  std::string AppendToFallback();
  void UploadBatch(SqliteResultStore& local, class PostgresResultStore& server, std::vector<CheckResult> batch,
                   bool& failed);
  void SetAside(SqliteResultStore& local, const std::vector<std::string>& ids, const std::string& why);
  // SQLite's wait while another program holds the store: bounded by the
  // busy time-out, and by the stop grace once stopping.
  std::function<bool(int)> BusyWait();
  void Say(std::string& last, const std::string& message);
  void AfterStop(const CheckResult& result, const KeptCallback& onKept);

  Options m_options;
  MessageSink m_messages;

  mutable Mutex m_mutex;
  std::condition_variable m_changed;  // queue, stop, or something stored
  std::deque<Request> m_queue GUARDED_BY(m_mutex);
  bool m_stopping GUARDED_BY(m_mutex) = false;
  uint64_t m_storedGeneration GUARDED_BY(m_mutex) = 0;  // bumped whenever results were stored
  std::vector<CheckResult> m_unkept GUARDED_BY(m_mutex);
  // Results recorded with a pending serial whose serial never came: what
  // UpdateSerial after Stop() completes.
  std::map<std::string, CheckResult> m_awaitingAfterStop GUARDED_BY(m_mutex);

  // Store thread only.
  std::vector<Entry> m_unstored;
  std::set<std::string> m_inFallback;                   // ids of m_unstored whose latest form is in the fallback file
  std::map<std::string, CheckResult> m_awaitingSerial;  // recorded with serialPending, not completed yet
  std::string m_storeTrouble;

  // Upload thread only.
  std::string m_uploadTrouble;

  std::atomic<int64_t> m_waitingToStore{0};
  std::atomic<int64_t> m_pendingInStore{0};  // counted by the upload thread
  std::atomic<bool> m_storeSettled{false};   // the last pass stored everything, nothing queued since
  std::atomic<bool> m_uploadSettled{true};
  // Steady-clock nanoseconds by which a locked store is given up, once
  // stopping (INT64_MAX before).
  std::atomic<int64_t> m_giveUpStoreAt{INT64_MAX};
  int m_stopFd = -1;  // eventfd: readable once Stop() was called

  std::thread m_storeThread;
  std::thread m_uploadThread;
};
