#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "store/ResultRecorder.h"
#include "store/SqliteResultStore.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Kept = ResultRecorder::Kept;

class Messages {
 public:
  ResultRecorder::MessageSink Sink() {
    return [this](const std::string& m) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(m);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  std::size_t Count(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(
        m_lines.begin(), m_lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : lines()) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// What the durability callbacks told, in order, and on which threads.
class KeptLog {
 public:
  ResultRecorder::KeptCallback Callback() {
    return [this](const std::string& id, Kept where) {
      std::lock_guard lock(m_mutex);
      m_told.emplace_back(id, where);
      m_threads.insert(std::this_thread::get_id());
    };
  }
  std::vector<std::pair<std::string, Kept>> told() const {
    std::lock_guard lock(m_mutex);
    return m_told;
  }
  std::size_t size() const { return told().size(); }
  bool CalledOn(std::thread::id thread) const {
    std::lock_guard lock(m_mutex);
    return m_threads.contains(thread);
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, Kept>> m_told;
  std::set<std::thread::id> m_threads;
};

std::vector<std::pair<std::string, Kept>> Told(std::initializer_list<int> results, Kept where) {
  std::vector<std::pair<std::string, Kept>> told;
  for (const int n : results) told.emplace_back(MakeResult(n).resultId, where);
  return told;
}

std::vector<CheckResult> Stored(const std::string& path) {
  SqliteResultStore store(path);
  std::vector<CheckResult> results;
  if (!store.Open(SqliteResultStore::Mode::ReadOnly).ok()) return results;
  store.Query({}, [&](const CheckResult& r) {
    results.push_back(r);
    return true;
  });
  return results;
}

std::vector<std::string> StoredIds(const std::string& path) {
  std::vector<std::string> ids;
  for (const CheckResult& r : Stored(path)) ids.push_back(r.resultId);
  return ids;
}

std::vector<std::string> Ids(std::initializer_list<int> results) {
  std::vector<std::string> ids;
  for (const int n : results) ids.push_back(MakeResult(n).resultId);
  return ids;
}

ResultRecorder::Options Quick(const TempFolder& folder) {
  ResultRecorder::Options options;
  options.databasePath = folder / "data/results.sqlite";
  options.fallbackPath = folder / "state/unstored-results.jsonl";
  options.retryDelay = 20ms;
  options.maxRetryDelay = 100ms;
  options.busyTimeoutMs = 50;
  return options;
}

std::string Line(const CheckResult& r) {
  return CompactJson(ResultToJson(r)) + "\n";
}

CheckResult Pending(int n) {
  CheckResult r = MakeResult(n);
  r.serial.clear();
  r.serialPending = true;
  return r;
}

int ModeOf(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// Another program holding the store: a write transaction (readers go on), or
// the exclusive locking mode after a write (readers wait too).
class StoreLocker {
 public:
  enum class How { WriteTransaction, ExclusiveMode };
  StoreLocker(const std::string& path, How how) {
    {
      SqliteResultStore make(path);
      EXPECT_TRUE(make.Open().ok());
    }
    EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
    const char* sql = how == How::WriteTransaction
                          ? "BEGIN EXCLUSIVE"
                          : "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE results SET uploaded = uploaded";
    EXPECT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
  }
  ~StoreLocker() { Release(); }
  void Release() {
    if (m_db == nullptr) return;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
  }

 private:
  sqlite3* m_db = nullptr;
};

TEST(ResultRecorder, StoresInTheBackgroundAndTellsWhenEachIsDurable) {
  TempFolder folder;
  Messages messages;
  KeptLog kept;
  ResultRecorder recorder(Quick(folder), messages.Sink());
  EXPECT_FALSE(recorder.serverConfigured());
  for (int i = 1; i <= 3; ++i) recorder.Record(MakeResult(i), kept.Callback());
  ASSERT_TRUE(recorder.WaitUntilSettled(10s));
  EXPECT_EQ(recorder.waitingToStore(), 0);
  EXPECT_EQ(recorder.waitingForUpload(), 0);
  EXPECT_EQ(StoredIds(folder / "data/results.sqlite"), Ids({1, 2, 3}));
  // Told once each, on the recorder's thread (the GUI only posts it).
  EXPECT_EQ(kept.told(), Told({1, 2, 3}, Kept::InStore));
  EXPECT_FALSE(kept.CalledOn(std::this_thread::get_id()));
  EXPECT_TRUE(messages.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(folder / "state/unstored-results.jsonl"));
}

// A store that cannot be written: a clear message, the results kept in memory
// and in the fallback file (durable there, and told so); once the fault is
// gone, all of them in the store, once each, and the fallback file gone.
TEST(ResultRecorder, AStoreThatCannotBeWrittenLosesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& database)> breakIt;
    std::function<void(const std::string& database)> mendIt;
    const char* says;
  };
  std::unique_ptr<StoreLocker> locker;
  std::vector<Case> cases = {
      {"locked by another program",
       [&](const std::string& db) { locker = std::make_unique<StoreLocker>(db, StoreLocker::How::WriteTransaction); },
       [&](const std::string&) { locker.reset(); }, "another program holds it locked"},
      {"not a database", [](const std::string& db) { WriteFile(db, std::string(4096, '#')); },
       [](const std::string& db) { std::filesystem::remove(db); }, "file is not a database"},
      {"its folder cannot be made",
       [](const std::string& db) { WriteFile(ParentFolderOf(db), "a file where the folder should be"); },
       [](const std::string& db) { std::filesystem::remove(ParentFolderOf(db)); }, "cannot make its folder"},
  };
  if (geteuid() != 0) {  // root writes read-only files all the same
    cases.push_back({"read-only",
                     [](const std::string& db) {
                       SqliteResultStore make(db);
                       ASSERT_TRUE(make.Open().ok());
                       make.Close();
                       chmod(db.c_str(), 0444);
                     },
                     [](const std::string& db) { chmod(db.c_str(), 0644); }, "may not be written"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ResultRecorder::Options options = Quick(folder);
    c.breakIt(options.databasePath);
    Messages messages;
    KeptLog kept;
    ResultRecorder recorder(options, messages.Sink());
    for (int i = 1; i <= 3; ++i) recorder.Record(MakeResult(i), kept.Callback());
    ASSERT_TRUE(WaitUntil([&] { return kept.size() == 3; }, 10s)) << messages.All();
    EXPECT_EQ(kept.told(), Told({1, 2, 3}, Kept::InFallbackFile));
    EXPECT_EQ(ReadFallback(options.fallbackPath), (std::vector{MakeResult(1), MakeResult(2), MakeResult(3)}));
    EXPECT_EQ(recorder.waitingToStore(), 3);
    ASSERT_FALSE(messages.lines().empty());
    const std::string said = messages.lines().front();
    EXPECT_NE(said.find("results store " + options.databasePath), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find("kept in memory and in " + options.fallbackPath), std::string::npos) << said;
    // Retries do not repeat the message nor the fallback file's lines.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(messages.lines().size(), 1u);
    EXPECT_EQ(ReadFallback(options.fallbackPath).size(), 3u);

    c.mendIt(options.databasePath);
    recorder.Record(MakeResult(4), kept.Callback());
    ASSERT_TRUE(recorder.WaitUntilSettled(10s));
    EXPECT_EQ(StoredIds(options.databasePath), Ids({1, 2, 3, 4}));
    EXPECT_FALSE(std::filesystem::exists(options.fallbackPath));
    EXPECT_NE(messages.lines().back().find("results are stored again"), std::string::npos);
    // Durable once is told once: the results of the fallback file are not told again.
    auto expected = Told({1, 2, 3}, Kept::InFallbackFile);
    expected.emplace_back(MakeResult(4).resultId, Kept::InStore);
    EXPECT_EQ(kept.told(), expected);
  }
}

// The fallback file of an earlier run, as crashes and full disks leave it:
// every whole result is taken, each broken line is passed over alone, and
// the file is set aside under a name of its own, never over earlier ones.
TEST(ResultRecorder, TakesAnEarlierFallbackFilePassingOverBrokenLinesOnly) {
  const std::string one = Line(MakeResult(1));
  const std::string two = Line(MakeResult(2));
  const std::string three = Line(MakeResult(3));
  const struct Case {
    const char* name;
    std::string text;
    std::vector<int> stored;
    int unreadable;
    std::vector<const char*> earlierAside;  // .unreadable files there before
    const char* aside;                      // where this file goes
  } cases[] = {
      {"whole lines only", one + two, {1, 2}, 0, {}, nullptr},
      {"a last line cut off", one + two + three.substr(0, 40), {1, 2}, 1, {}, ".unreadable"},
      {"a broken line between whole ones", one + "{\"resultId\": 5}\n" + two, {1, 2}, 1, {}, ".unreadable"},
      {"a whole result glued to a cut line (files of older versions)",
       one + two.substr(0, 60) + three,
       {1, 3},
       1,
       {},
       ".unreadable"},
      {"a line of garbage bytes", one + std::string("\xff\xfe\0\x01", 4) + "\n" + two, {1, 2}, 1, {}, ".unreadable"},
      {"earlier unreadable files are kept",
       one + "not json\n",
       {1},
       1,
       {".unreadable", ".unreadable.1"},
       ".unreadable.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ResultRecorder::Options options = Quick(folder);
    WriteFile(options.fallbackPath, c.text);
    for (const char* aside : c.earlierAside) WriteFile(options.fallbackPath + aside, std::string("earlier ") + aside);
    Messages messages;
    ResultRecorder recorder(options, messages.Sink());
    ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(options.fallbackPath); }, 10s)) << messages.All();
    recorder.Stop();
    std::vector<std::string> ids;
    for (const int n : c.stored) ids.push_back(MakeResult(n).resultId);
    EXPECT_EQ(StoredIds(options.databasePath), ids);
    for (const char* aside : c.earlierAside) {
      EXPECT_EQ(ReadFile(options.fallbackPath + aside), std::string("earlier ") + aside);
    }
    if (c.aside == nullptr) {
      EXPECT_TRUE(messages.lines().empty()) << messages.All();
      continue;
    }
    EXPECT_EQ(ReadFile(options.fallbackPath + c.aside), c.text);
    ASSERT_EQ(messages.lines().size(), 1u) << messages.All();
    EXPECT_EQ(messages.lines()[0], std::to_string(c.unreadable) + " lines of " + options.fallbackPath +
                                       " could not be read; the file is kept as " + options.fallbackPath + c.aside);
  }
}

// Writing the fallback file: an append starts on a line of its own after a
// line an earlier run left cut off, and an append that fails half-way (the
// file size limit stands in for a full disk) is taken back, so every result
// in the file is one whole line and none is lost.
TEST(ResultRecorder, AppendsToTheFallbackFileAreWholeLines) {
  TempFolder folder;
  const ResultRecorder::Options options = Quick(folder);
  WriteFile(ParentFolderOf(options.databasePath), "a file where the store's folder should be");
  const std::string cut = Line(MakeResult(9)).substr(0, 50);
  WriteFile(options.fallbackPath, cut);
  Messages messages;
  KeptLog kept;
  ResultRecorder recorder(options, messages.Sink());
  recorder.Record(MakeResult(1), kept.Callback());
  ASSERT_TRUE(WaitUntil([&] { return kept.size() == 1; }, 10s)) << messages.All();
  EXPECT_EQ(ReadFile(options.fallbackPath), cut + "\n" + Line(MakeResult(1)));

  // The next append stops 100 bytes in.
  const auto before = std::filesystem::file_size(options.fallbackPath);
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit normal = limit;
  limit.rlim_cur = before + 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  recorder.Record(MakeResult(2), kept.Callback());
  const bool told = WaitUntil([&] { return messages.Count("cannot be written either") == 1; }, 10s);
  const auto sizeAfter = std::filesystem::file_size(options.fallbackPath);
  const std::size_t keptAfter = kept.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &normal), 0);
  ASSERT_TRUE(told) << messages.All();
  EXPECT_NE(messages.All().find("results are kept in memory only"), std::string::npos) << messages.All();
  EXPECT_EQ(sizeAfter, before);  // the half line taken back
  EXPECT_EQ(keptAfter, 1u);      // 2 is in memory only: not durable

  recorder.Record(MakeResult(3), kept.Callback());
  ASSERT_TRUE(WaitUntil([&] { return kept.size() == 3; }, 10s)) << messages.All();
  EXPECT_EQ(ReadFile(options.fallbackPath),
            cut + "\n" + Line(MakeResult(1)) + Line(MakeResult(2)) + Line(MakeResult(3)));

  std::filesystem::remove(ParentFolderOf(options.databasePath));
  ASSERT_TRUE(recorder.WaitUntilSettled(10s)) << messages.All();
  EXPECT_EQ(StoredIds(options.databasePath), Ids({1, 2, 3}));
  EXPECT_EQ(ReadFile(options.fallbackPath + ".unreadable"),
            cut + "\n" + Line(MakeResult(1)) + Line(MakeResult(2)) + Line(MakeResult(3)));
}

// Neither the store nor the fallback file can be written: nothing is told
// durable, Stop() leaves the results in unkept(), and they can be saved to a
// folder of the operator's choice, in a new file of their own, in the form
// the station takes back.
TEST(ResultRecorder, ResultsKeptNowhereAreToldAtStopAndCanBeSaved) {
  TempFolder folder;
  const ResultRecorder::Options options = Quick(folder);
  WriteFile(ParentFolderOf(options.databasePath), "a file where the store's folder should be");
  WriteFile(ParentFolderOf(options.fallbackPath), "a file where the state folder should be");
  Messages messages;
  KeptLog kept;
  ResultRecorder recorder(options, messages.Sink());
  recorder.Record(MakeResult(1), kept.Callback());
  recorder.Record(MakeResult(2), kept.Callback());
  ASSERT_TRUE(WaitUntil([&] { return messages.Count("kept in memory only") == 1; }, 10s)) << messages.All();
  recorder.Stop();
  recorder.Record(MakeResult(3), kept.Callback());  // after Stop: straight to the fallback file, which fails too
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_EQ(recorder.unkeptCount(), 3u);
  EXPECT_EQ(recorder.unkept(), (std::vector{MakeResult(1), MakeResult(2), MakeResult(3)}));

  const ResultRecorder::Saved refused = recorder.SaveUnkept(folder / "no-such-folder");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find(folder / "no-such-folder/unstored-results-"), std::string::npos) << refused.error;
  EXPECT_EQ(recorder.unkeptCount(), 3u);

  // A name that is taken is never replaced (the second's name too, in case
  // the clock ticks over).
  const std::filesystem::path chosen = folder / "chosen";
  std::filesystem::create_directories(chosen);
  for (const auto at : {std::chrono::system_clock::now(), std::chrono::system_clock::now() + 1s}) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char name[64];
    std::strftime(name, sizeof name, "unstored-results-%Y%m%d-%H%M%S.jsonl", &utc);
    WriteFile(chosen / name, "someone else's");
  }
  const ResultRecorder::Saved saved = recorder.SaveUnkept(chosen);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.count, 3u);
  EXPECT_TRUE(saved.path.ends_with("-2.jsonl")) << saved.path;
  EXPECT_EQ(ModeOf(saved.path), 0600);
  EXPECT_EQ(ReadFallback(saved.path), (std::vector{MakeResult(1), MakeResult(2), MakeResult(3)}));
  EXPECT_EQ(recorder.unkeptCount(), 0u);
  for (const auto& entry : std::filesystem::directory_iterator(chosen)) {
    if (entry.path() != saved.path) {
      EXPECT_EQ(ReadFile(entry.path()), "someone else's");
    }
  }

  // Put in the fallback file's place, the station takes them.
  TempFolder later;
  const ResultRecorder::Options next = Quick(later);
  std::filesystem::create_directories(ParentFolderOf(next.fallbackPath));
  std::filesystem::copy_file(saved.path, next.fallbackPath);
  ResultRecorder taking(next, {});
  ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(next.fallbackPath); }, 10s));
  EXPECT_EQ(StoredIds(next.databasePath), Ids({1, 2, 3}));
}

// Stop() returns within 2 s whatever holds the store or the server: a
// store locked by another program (even for its readers), a server that
// takes the connection and never answers. The result is kept all the same.
TEST(ResultRecorder, StopIsBoundedWhateverHoldsTheStoreOrTheServer) {
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);  // connections are taken by the kernel and never answered
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string silentServer =
      "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " dbname=qc user=station7";

  const struct Case {
    const char* name;
    std::optional<StoreLocker::How> lock;
    bool server;
    bool storedLocally;  // else in the fallback file
  } cases[] = {
      {"store locked for writing", StoreLocker::How::WriteTransaction, false, false},
      {"store locked for everything, with a server", StoreLocker::How::ExclusiveMode, true, false},
      {"a server that never answers", std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ResultRecorder::Options options = Quick(folder);
    options.busyTimeoutMs = 60000;  // waits that only a stop cuts short
    options.serverTimeout = 60s;
    if (c.server) options.server = silentServer;
    options.uploadSimulated = true;  // MakeResult's results are replays
    std::unique_ptr<StoreLocker> locker;
    if (c.lock) locker = std::make_unique<StoreLocker>(options.databasePath, *c.lock);
    KeptLog kept;
    auto recorder = std::make_unique<ResultRecorder>(options, nullptr);
    recorder->Record(MakeResult(1), kept.Callback());
    // Not needed for the bound (a stop at any moment must keep it): lets the
    // threads get into their waits first, the case that used to take longest.
    if (c.storedLocally) {
      ASSERT_TRUE(WaitUntil([&] { return kept.size() == 1; }, 10s));
    }
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    recorder->Stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(recorder->unkeptCount(), 0u);
    locker.reset();
    if (c.storedLocally) {
      EXPECT_EQ(StoredIds(options.databasePath), Ids({1}));
    } else {
      EXPECT_EQ(kept.told(), Told({1}, Kept::InFallbackFile));
      EXPECT_EQ(ReadFallback(options.fallbackPath), std::vector{MakeResult(1)});
    }
  }
  close(silent);
}

// A name server that never answers: the host name of the fleet's server does
// not resolve for tens of seconds (glibc's resolver waits 5 s a try), and the
// stop must not wait for it. Run in a child process with a network and mount
// namespace of its own, where /etc/resolv.conf names a server on the loopback
// that takes the queries and never answers.
TEST(ResultRecorder, StopDoesNotWaitForANameServerThatNeverAnswers) {
  TempFolder folder;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 fine, 77 no namespaces here, others a failure below.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    const std::string resolv = folder / "resolv.conf";
    WriteFile(resolv, "nameserver 127.0.0.1\noptions timeout:5 attempts:3\n");
    if (mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) _exit(77);
    const int dns = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(dns, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(77);

    ResultRecorder::Options options = Quick(folder);
    options.server = "host=results-db.station-fleet.example dbname=qc user=station7";
    options.uploadSimulated = true;  // MakeResult's results are replays
    options.serverTimeout = 60s;
    ResultRecorder recorder(options, nullptr);
    recorder.Record(MakeResult(1));
    pollfd query{dns, POLLIN, 0};
    if (poll(&query, 1, 10000) != 1) _exit(3);  // the resolver never asked
    const auto before = std::chrono::steady_clock::now();
    recorder.Stop();
    const auto took = std::chrono::steady_clock::now() - before;
    if (StoredIds(options.databasePath) != Ids({1})) _exit(4);
    _exit(took < 2s ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network and mount namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no DNS query, 4: the result was not stored, 5: the stop took 2 s or more";
}

// With AskSerial the ended check is stored at once with its serial pending,
// and completed when the serial is typed, wherever the result is by then.
// Each step is told durable.
TEST(ResultRecorder, ASerialTypedLaterCompletesTheResultWhereverItIs) {
  struct Case {
    const char* name;
    bool breakStore;
    bool breakFallback;
    bool waitForPendingKept;
    bool lockStoreAfterPendingKept;
    std::string serial;
    Kept pendingKept;
    Kept serialKept;
  };
  const Case cases[] = {
      {"queued or just taken", false, false, false, false, "SN-typed", Kept::InStore, Kept::InStore},
      {"in the store", false, false, true, false, "SN-typed", Kept::InStore, Kept::InStore},
      {"cancelled: completed without a serial", false, false, true, false, "", Kept::InStore, Kept::InStore},
      {"in the fallback file", true, false, true, false, "SN-typed", Kept::InFallbackFile, Kept::InFallbackFile},
      {"in memory only", true, true, false, false, "SN-typed", Kept::InFallbackFile, Kept::InFallbackFile},
      {"in the store, which is then locked", false, false, true, true, "SN-typed", Kept::InStore, Kept::InFallbackFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ResultRecorder::Options options = Quick(folder);
    if (c.breakStore) WriteFile(ParentFolderOf(options.databasePath), "not a folder");
    if (c.breakFallback) WriteFile(ParentFolderOf(options.fallbackPath), "not a folder");
    Messages messages;
    KeptLog pendingKept;
    KeptLog serialKept;
    ResultRecorder recorder(options, messages.Sink());
    recorder.Record(Pending(1), pendingKept.Callback());
    if (c.waitForPendingKept) {
      ASSERT_TRUE(WaitUntil([&] { return pendingKept.size() == 1; }, 10s)) << messages.All();
    }
    if (c.breakFallback) {
      ASSERT_TRUE(WaitUntil([&] { return messages.Count("kept in memory only") == 1; }, 10s)) << messages.All();
    }
    std::unique_ptr<StoreLocker> locker;
    if (c.lockStoreAfterPendingKept) {
      locker = std::make_unique<StoreLocker>(options.databasePath, StoreLocker::How::WriteTransaction);
    }
    recorder.UpdateSerial(MakeResult(1).resultId, c.serial, serialKept.Callback());
    if (c.breakStore || c.lockStoreAfterPendingKept) {
      if (c.breakFallback) std::filesystem::remove(ParentFolderOf(options.fallbackPath));
      ASSERT_TRUE(WaitUntil([&] { return serialKept.size() == 1; }, 10s)) << messages.All();
      // The fallback file's last line is the completed result.
      const std::vector<CheckResult> lines = ReadFallback(options.fallbackPath);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().serial, c.serial);
      EXPECT_FALSE(lines.back().serialPending);
      locker.reset();
      if (c.breakStore) std::filesystem::remove(ParentFolderOf(options.databasePath));
    }
    ASSERT_TRUE(recorder.WaitUntilSettled(10s)) << messages.All();
    ASSERT_TRUE(WaitUntil([&] { return serialKept.size() == 1; }, 10s)) << messages.All();
    EXPECT_EQ(pendingKept.told(), Told({1}, c.pendingKept));
    EXPECT_EQ(serialKept.told(), Told({1}, c.serialKept));
    const std::vector<CheckResult> stored = Stored(options.databasePath);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].serial, c.serial);
    EXPECT_FALSE(stored[0].serialPending);
    EXPECT_FALSE(std::filesystem::exists(options.fallbackPath));
    EXPECT_EQ(messages.Count("not awaiting a serial"), 0u);
  }
}

// The serial of a result that awaits none is not applied, and told.
TEST(ResultRecorder, ASerialForAResultThatAwaitsNoneIsTold) {
  TempFolder folder;
  const ResultRecorder::Options options = Quick(folder);
  Messages messages;
  KeptLog kept;
  ResultRecorder recorder(options, messages.Sink());
  recorder.Record(MakeResult(1));
  recorder.UpdateSerial(MakeResult(1).resultId, "SN-other", kept.Callback());
  recorder.UpdateSerial(MakeResult(7).resultId, "SN-other", kept.Callback());
  ASSERT_TRUE(WaitUntil([&] { return messages.Count("is not awaiting a serial") == 2; }, 10s)) << messages.All();
  ASSERT_TRUE(recorder.WaitUntilSettled(10s));
  const std::vector<CheckResult> stored = Stored(options.databasePath);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].serial, "SN1");
  EXPECT_EQ(kept.size(), 0u);
}

// kill -9 at any moment of a serial's life: what was told durable is there at
// the next start (the pending form first, then the completed one), in the
// store or in the fallback file.
TEST(ResultRecorder, APendingSerialSurvivesKill9) {
  const struct Case {
    const char* name;
    bool storeBroken;
    bool completeBeforeKill;
  } cases[] = {
      {"stored, killed before the serial", false, false},
      {"stored, killed once the serial is kept", false, true},
      {"in the fallback file, killed before the serial", true, false},
      {"in the fallback file, killed once the serial is kept", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ResultRecorder::Options options = Quick(folder);
    if (c.storeBroken) WriteFile(ParentFolderOf(options.databasePath), "not a folder");
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ResultRecorder recorder(options, nullptr);
      const auto tell = [fd = toParent[1]](char what) {
        return [fd, what](const std::string&, Kept) { [[maybe_unused]] auto n = write(fd, &what, 1); };
      };
      recorder.Record(Pending(1), tell('p'));
      char go = 0;
      if (read(toChild[0], &go, 1) == 1) recorder.UpdateSerial(MakeResult(1).resultId, "SN-typed", tell('c'));
      pause();
      _exit(0);
    }
    char told = 0;
    ASSERT_EQ(read(toParent[0], &told, 1), 1);
    EXPECT_EQ(told, 'p');
    if (c.completeBeforeKill) {
      ASSERT_EQ(write(toChild[1], "g", 1), 1);
      ASSERT_EQ(read(toParent[0], &told, 1), 1);
      EXPECT_EQ(told, 'c');
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (const int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);

    if (c.storeBroken) std::filesystem::remove(ParentFolderOf(options.databasePath));
    ResultRecorder next(options, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(options.fallbackPath); }, 10s));
    next.Stop();
    const std::vector<CheckResult> stored = Stored(options.databasePath);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].serialPending, !c.completeBeforeKill);
    EXPECT_EQ(stored[0].serial, c.completeBeforeKill ? "SN-typed" : "");
  }
}

// The store, its -wal and -shm files and the fallback file are 0600, the
// station's own folders 0700, whatever the umask and whoever made them
// first; a folder named by the command line is left as it is.
TEST(ResultRecorder, ResultFilesArePrivateWhateverTheUmask) {
  const mode_t umaskBefore = umask(0);
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "files and folders made earlier, open to all" : "new files and folders");
    TempFolder folder;
    ResultRecorder::Options options = Quick(folder);
    const std::string named = folder / "named";  // a --results folder of the operator's
    options.databasePath = named + "/results.sqlite";
    options.privateFolders = {folder / "state"};
    std::filesystem::create_directories(named);
    chmod(named.c_str(), 0755);
    if (earlier) {
      std::filesystem::create_directories(folder / "state");
      chmod((folder / "state").c_str(), 0777);
      {
        SqliteResultStore make(options.databasePath);
        ASSERT_TRUE(make.Open().ok());
      }
      WriteFile(options.fallbackPath, Line(MakeResult(5)));
      for (const std::string& file : {options.databasePath, options.fallbackPath}) chmod(file.c_str(), 0666);
    }
    {
      ResultRecorder recorder(options, nullptr);
      recorder.Record(MakeResult(1));
      ASSERT_TRUE(recorder.WaitUntilSettled(10s));
      // The write-ahead log and its index exist while a connection is open.
      SqliteResultStore reader(options.databasePath);
      ASSERT_TRUE(reader.Open().ok());
      for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(ModeOf(options.databasePath + suffix), 0600) << suffix;
      }
      recorder.Stop();
      recorder.Record(MakeResult(2));  // after Stop: into the fallback file
    }
    EXPECT_EQ(ModeOf(options.fallbackPath), 0600);
    EXPECT_EQ(ModeOf(folder / "state"), 0700);
    EXPECT_EQ(ModeOf(named), 0755);
  }
  umask(umaskBefore);
}

// Text that is not valid UTF-8, or holds NUL, is kept made valid (U+FFFD for
// what cannot be read), so the store, the exports and the server read it.
TEST(ResultRecorder, TextIsKeptAsValidUtf8WithoutNul) {
  TempFolder folder;
  ResultRecorder recorder(Quick(folder), nullptr);
  CheckResult r = MakeResult(1);
  r.station = "K\xf8kken 3";  // Latin-1
  r.items[1].figure = std::string(
      "peak 81\0"
      "91",
      10);
  recorder.Record(r);
  ASSERT_TRUE(recorder.WaitUntilSettled(10s));
  const std::vector<CheckResult> stored = Stored(folder / "data/results.sqlite");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].station, "K\xef\xbf\xbdkken 3");
  EXPECT_EQ(stored[0].items[1].figure, "peak 8191");
}

}  // namespace
