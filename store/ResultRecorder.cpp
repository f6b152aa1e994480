#include "store/ResultRecorder.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "config/TargetFile.h"
#include "store/PostgresResultStore.h"
#include "store/ResultCodec.h"
#include "store/SafeText.h"
#include "store/SqliteResultStore.h"
#include "system/ErrnoText.h"

namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this is not a result of ours (a result with the largest
// golden-model entry the settings allow is far smaller); it is counted
// unreadable rather than held in memory.
constexpr std::size_t kMaxFallbackLine = std::size_t{16} << 20;
constexpr std::size_t kImportBatch = 500;
constexpr int kMaxUniqueNames = 1000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Makes the file's folder when it is missing, 0700 (only this account reads
// results); an existing folder is left as it is (the station's own folders
// are made private at the start: Options::privateFolders). The error text.
std::string MakeFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::error_code error;
  if (folder.empty() || std::filesystem::is_directory(folder, error)) {
    return {};
  }
  std::string why;
  return TargetFile::MakePrivateFolder(folder, &why) ? std::string() : why;
}

// Writes all of text at the file's end; the error number, or 0.
int WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Whether the file open as fd ends in the middle of a line (an earlier run
// was cut off while it wrote). Read through a descriptor of its own, the
// append's being write-only.
bool EndsMidLine(const std::string& path, int fd) {
  struct stat written {};
  if (fstat(fd, &written) != 0 || written.st_size == 0) return false;
  const int reader = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return false;
  struct stat read {};
  char last = '\n';
  if (fstat(reader, &read) == 0 && read.st_dev == written.st_dev && read.st_ino == written.st_ino) {
    if (pread(reader, &last, 1, written.st_size - 1) != 1) last = '\n';
  }
  close(reader);
  return last != '\n';
}

// A new file's name survives a power cut only once its folder is synced.
void SyncFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Appends whole lines to a file of results and makes them durable; the error
// text when that fails. The file follows the rule of every file the program
// writes (TargetFile: only a regular file of its own is written, 0600).
//
// Each append starts on a line of its own: after a line cut off earlier (a
// crash or a full disk mid-write) a newline is written first, so the cut line
// stays alone and is passed over when the file is read back, and the results
// around it are kept. A write that fails half-way is taken back (the file cut
// to its former length), so no half line is left when that can be done.
std::string AppendLines(const std::string& path, std::string lines) {
  if (std::string why = MakeFolderOf(path); !why.empty()) {
    return why;
  }
  struct stat before {};
  const bool isNew = lstat(path.c_str(), &before) != 0;
  TargetFile file;
  std::string why;
  if (!file.Open(path, TargetFile::Mode::Append, TargetFile::Access::Private, &why)) {
    return why;
  }
  struct stat status {};
  fstat(file.fd(), &status);
  if (EndsMidLine(path, file.fd())) {
    lines.insert(lines.begin(), '\n');
  }
  if (const int error = WriteAll(file.fd(), lines); error != 0) {
    if (ftruncate(file.fd(), status.st_size) == 0) {
      file.Commit(true, nullptr);
    }
    return ErrnoText(error);
  }
  if (!file.Commit(true, &why)) {
    return why;
  }
  if (isNew) {
    SyncFolderOf(path);
  }
  return {};
}

std::string Line(const CheckResult& result) {
  return CompactJson(ResultToJson(result)) + "\n";
}

// A result read from a line of a fallback file. A line that does not read as
// a whole may be a line cut off with a complete result glued to it (files
// written before each append began on a line of its own): the result is
// looked for after each "{" of it, and the cut part is counted unreadable.
std::optional<CheckResult> ResultOfLine(std::string_view line, bool& cutPart) {
  cutPart = false;
  if (const auto json = ParseJson(line)) {
    if (auto result = ResultFromJson(*json)) return result;
  }
  for (std::size_t at = line.find("{\"", 1); at != std::string_view::npos; at = line.find("{\"", at + 1)) {
    if (const auto json = ParseJson(line.substr(at))) {
      if (auto result = ResultFromJson(*json)) {
        cutPart = true;
        return result;
      }
    }
  }
  return std::nullopt;
}

// Moves the file to `path` + suffix, never over an existing file: ".1" is
// taken when the plain name is, then ".2", ... The new path, or empty.
std::string RenameAside(const std::string& path, const std::string& suffix) {
  for (int n = 0; n < kMaxUniqueNames; ++n) {
    std::string aside = path + suffix + (n == 0 ? "" : "." + std::to_string(n));
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {};
    // A file system without RENAME_NOREPLACE: a hard link is never made over a file either.
    if (link(path.c_str(), aside.c_str()) == 0) {
      unlink(path.c_str());
      return aside;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// "3 results", "1 result".
std::string Results(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " result" : " results");
}

}  // namespace

ResultRecorder::ResultRecorder(Options options, MessageSink messages)
    : m_options(std::move(options)), m_messages(std::move(messages)), m_stopFd(eventfd(0, EFD_CLOEXEC)) {
  m_storeThread = std::thread([this] { StoreLoop(); });
  if (!m_options.server.empty()) {
    m_uploadSettled = false;
    m_uploadThread = std::thread([this] { UploadLoop(); });
  }
}

ResultRecorder::~ResultRecorder() {
  Stop();
  if (m_stopFd >= 0) {
    close(m_stopFd);
  }
}

void ResultRecorder::Stop() {
  {
    MutexLock lock(m_mutex);
    if (!m_stopping) {
      m_stopping = true;
      m_giveUpStoreAt = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(m_options.stopGrace).count();
    }
  }
  m_changed.notify_all();
  if (m_stopFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
  }
  if (m_storeThread.joinable()) m_storeThread.join();
  if (m_uploadThread.joinable()) m_uploadThread.join();
}

void ResultRecorder::Record(CheckResult result, KeptCallback onKept) {
  {
    MutexLock lock(m_mutex);
    if (!m_stopping) {
      m_queue.push_back(Request{std::move(result), {}, {}, false, std::move(onKept)});
      ++m_waitingToStore;
      m_storeSettled = false;
      m_changed.notify_all();
      return;
    }
  }
  // The threads are gone: the fallback file keeps it for the next start.
  MakeTextSafe(result);
  if (result.serialPending) {
    MutexLock lock(m_mutex);
    m_awaitingAfterStop[result.resultId] = result;
  }
  AfterStop(result, onKept);
}

void ResultRecorder::UpdateSerial(const std::string& resultId, std::string serial, KeptCallback onKept) {
  std::optional<CheckResult> completed;
  {
    MutexLock lock(m_mutex);
    if (!m_stopping) {
      m_queue.push_back(Request{{}, resultId, std::move(serial), true, std::move(onKept)});
      m_storeSettled = false;  // settled again once the serial is stored
      m_changed.notify_all();
      return;
    }
    serial = SafeUtf8(serial);
    // Not kept anywhere: completed where it is (still unkept).
    for (CheckResult& r : m_unkept) {
      if (r.resultId == resultId) {
        r.serial = serial;
        r.serialPending = false;
        return;
      }
    }
    if (const auto it = m_awaitingAfterStop.find(resultId); it != m_awaitingAfterStop.end()) {
      completed = std::move(it->second);
      m_awaitingAfterStop.erase(it);
    }
  }
  if (!completed) {
    if (m_messages) m_messages("result " + resultId + " is not awaiting a serial; the serial given is not kept");
    return;
  }
  completed->serial = serial;
  completed->serialPending = false;
  AfterStop(*completed, onKept);
}

void ResultRecorder::AfterStop(const CheckResult& result, const KeptCallback& onKept) {
  const std::string why = AppendLines(m_options.fallbackPath, Line(result));
  if (why.empty()) {
    if (onKept) onKept(result.resultId, Kept::InFallbackFile);
    return;
  }
  if (m_messages) {
    m_messages("result " + result.resultId + " could not be kept: " + m_options.fallbackPath + ": " + why);
  }
  MutexLock lock(m_mutex);
  m_unkept.push_back(result);
}

int64_t ResultRecorder::waitingForUpload() const {
  return m_options.server.empty() ? 0 : m_pendingInStore.load() + m_waitingToStore.load();
}

bool ResultRecorder::WaitUntilSettled(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (m_storeSettled.load() && m_waitingToStore.load() == 0 &&
        (m_options.server.empty() || (m_uploadSettled.load() && m_pendingInStore == 0))) {
      return true;
    }
    if (Clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<CheckResult> ResultRecorder::unkept() const {
  MutexLock lock(m_mutex);
  return m_unkept;
}

std::size_t ResultRecorder::unkeptCount() const {
  MutexLock lock(m_mutex);
  return m_unkept.size();
}

ResultRecorder::Saved ResultRecorder::SaveUnkept(const std::string& folder) {
  Saved saved;
  const std::vector<CheckResult> results = unkept();
  saved.count = results.size();
  if (results.empty()) {
    saved.ok = true;
    return saved;
  }
  std::string text;
  for (const CheckResult& r : results) text += Line(r);
  const std::string base = folder + "/unstored-results-" + UtcStamp();
  TargetFile file;
  bool open = false;
  for (int n = 1; !open && n <= kMaxUniqueNames; ++n) {
    saved.path = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".jsonl";
    open = file.Open(saved.path, TargetFile::Mode::CreateNew, TargetFile::Access::Private, &saved.error);
    if (!open && file.error() != EEXIST) break;
  }
  if (!open) {
    saved.error = saved.path + ": " + saved.error;
    return saved;
  }
  if (const int error = WriteAll(file.fd(), text); error != 0) {
    file.Abandon();  // ours, and incomplete
    saved.error = saved.path + ": " + ErrnoText(error);
    return saved;
  }
  if (!file.Commit(true, &saved.error)) {
    saved.error = saved.path + ": " + saved.error;
    return saved;
  }
  SyncFolderOf(saved.path);
  saved.ok = true;
  MutexLock lock(m_mutex);
  std::erase_if(m_unkept, [&](const CheckResult& r) {
    return std::any_of(results.begin(), results.end(),
                       [&](const CheckResult& s) { return s.resultId == r.resultId && s == r; });
  });
  return saved;
}

void ResultRecorder::Say(std::string& last, const std::string& message) {
  if (message == last) {
    return;
  }
  last = message;
  if (m_messages && !message.empty()) {
    m_messages(message);
  }
}

std::function<bool(int)> ResultRecorder::BusyWait() {
  return [this, started = Clock::time_point()](int attempt) mutable {
    const auto now = Clock::now();
    if (attempt == 0) started = now;
    auto deadline = started + std::chrono::milliseconds(m_options.busyTimeoutMs);
    const int64_t giveUp = m_giveUpStoreAt.load();
    if (giveUp != INT64_MAX) {
      deadline = std::min(deadline, Clock::time_point(std::chrono::nanoseconds(giveUp)));
    }
    if (now >= deadline) {
      return false;
    }
    const auto step = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20));
    if (giveUp == INT64_MAX && m_stopFd >= 0) {
      // Wakes at once when Stop() is called.
      pollfd stop{m_stopFd, POLLIN, 0};
      poll(&stop, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(step).count()) + 1);
    } else {
      std::this_thread::sleep_for(step);
    }
    return true;
  };
}

void ResultRecorder::StoreLoop() {
  for (const std::string& folder : m_options.privateFolders) {
    std::string why;
    TargetFile::MakePrivateFolder(folder, &why);  // a folder that cannot be made is told when it is written
  }
  SqliteResultStore store(m_options.databasePath, m_options.busyTimeoutMs);
  store.SetBusyWait(BusyWait());
  auto delay = m_options.retryDelay;
  bool ok = StoreHeld(store);  // opens the store and takes an earlier run's fallback file
  for (;;) {
    bool stopping = false;
    std::deque<Request> requests;
    {
      const auto deadline = Clock::now() + delay;
      MutexLock lock(m_mutex);
      while (!m_stopping && m_queue.empty()) {
        if (ok) {
          lock.Wait(m_changed);
        } else if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) {
          break;
        }
      }
      requests.swap(m_queue);
      stopping = m_stopping;
    }
    Take(requests);
    ok = StoreHeld(store);
    delay = ok ? m_options.retryDelay : std::min(delay * 2, m_options.maxRetryDelay);
    if (stopping) {
      // What neither the store nor the fallback file took is told by unkept().
      MutexLock lock(m_mutex);
      for (Entry& entry : m_unstored) {
        if (!m_inFallback.contains(entry.result.resultId)) m_unkept.push_back(std::move(entry.result));
      }
      m_unstored.clear();
      m_awaitingAfterStop = std::move(m_awaitingSerial);
      return;
    }
  }
}

void ResultRecorder::Take(std::deque<Request>& requests) {
  for (Request& request : requests) {
    if (request.isSerial) {
      ApplySerial(request);
      continue;
    }
    MakeTextSafe(request.result);
    if (request.result.serialPending) {
      m_awaitingSerial[request.result.resultId] = request.result;
    }
    Entry entry{std::move(request.result), false, {}};
    if (request.onKept) entry.onKept.push_back(std::move(request.onKept));
    m_unstored.push_back(std::move(entry));
  }
}

void ResultRecorder::ApplySerial(Request& request) {
  const std::string& id = request.resultId;
  const auto awaiting = m_awaitingSerial.find(id);
  if (awaiting == m_awaitingSerial.end()) {
    if (m_messages) m_messages("result " + id + " is not awaiting a serial; the serial given is not kept");
    return;
  }
  CheckResult completed = std::move(awaiting->second);
  m_awaitingSerial.erase(awaiting);
  completed.serial = SafeUtf8(request.serial);
  completed.serialPending = false;
  const auto held =
      std::find_if(m_unstored.begin(), m_unstored.end(), [&](const Entry& e) { return e.result.resultId == id; });
  if (held != m_unstored.end()) {
    // Not in the store yet: completed in place. Its line in the fallback
    // file (if any) is out of date, so the completed form is appended at the
    // next failure.
    held->result = std::move(completed);
    if (request.onKept) held->onKept.push_back(std::move(request.onKept));
    m_inFallback.erase(id);
    return;
  }
  Entry entry{std::move(completed), true, {}};
  if (request.onKept) entry.onKept.push_back(std::move(request.onKept));
  m_unstored.push_back(std::move(entry));
  ++m_waitingToStore;
  m_storeSettled = false;
}

std::string ResultRecorder::AppendToFallback() {
  std::string lines;
  std::vector<Entry*> fresh;
  for (Entry& entry : m_unstored) {
    if (!m_inFallback.contains(entry.result.resultId)) {
      lines += Line(entry.result);
      fresh.push_back(&entry);
    }
  }
  if (fresh.empty()) {
    return {};
  }
  std::string why = AppendLines(m_options.fallbackPath, std::move(lines));
  if (!why.empty()) {
    return why;
  }
  for (Entry* entry : fresh) {
    m_inFallback.insert(entry->result.resultId);
    for (const KeptCallback& told : entry->onKept) told(entry->result.resultId, Kept::InFallbackFile);
    entry->onKept.clear();
  }
  return {};
}

bool ResultRecorder::StoreHeld(SqliteResultStore& store) {
  StoreStatus status;
  if (!store.isOpen()) {
    status = store.Open();
  }
  // Results stored: told, and no longer held.
  const auto stored = [&](bool completions) {
    int64_t count = 0;
    std::erase_if(m_unstored, [&](Entry& entry) {
      if (entry.completesSerial != completions) return false;
      for (const KeptCallback& told : entry.onKept) told(entry.result.resultId, Kept::InStore);
      m_inFallback.erase(entry.result.resultId);
      ++count;
      return true;
    });
    if (count == 0) return;
    {
      // Under the lock, so the upload thread never counts 0 waiting in between.
      MutexLock lock(m_mutex);
      m_pendingInStore += count;
      m_waitingToStore -= count;
      ++m_storedGeneration;
    }
    m_changed.notify_all();
  };
  // New results in one transaction; then the serials completed of results
  // the store may hold already.
  for (const bool completions : {false, true}) {
    std::vector<CheckResult> results;
    for (const Entry& entry : m_unstored) {
      if (entry.completesSerial == completions) results.push_back(entry.result);
    }
    if (status.ok() && !results.empty()) {
      status = completions ? store.CompleteSerials(results) : store.Put(results);
      if (status.ok()) stored(completions);
    }
  }
  if (!status.ok()) {
    if (status.code != StoreStatus::Code::Busy && status.code != StoreStatus::Code::Full) {
      store.Close();  // reopen from scratch next time: the file may be replaced or repaired
    }
    const std::string why = AppendToFallback();
    // One message per trouble, however often it is retried.
    Say(m_storeTrouble, status.message + (why.empty() ? "; results are kept in memory and in " +
                                                            m_options.fallbackPath + " until it can be written"
                                                      : "; " + m_options.fallbackPath + " cannot be written either (" +
                                                            why + "): results are kept in memory only"));
    return false;
  }
  if (!ImportFallback(store)) {
    return false;
  }
  if (!m_storeTrouble.empty()) {
    Say(m_storeTrouble, "");
    if (m_messages) m_messages(store.Describe() + ": results are stored again");
  }
  MutexLock lock(m_mutex);
  m_storeSettled = m_queue.empty();
  return true;
}

bool ResultRecorder::ImportFallback(SqliteResultStore& store) {
  const std::string& path = m_options.fallbackPath;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return true;  // none (anything else is told when it is to be written)
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return true;
  }
  std::vector<CheckResult> batch;
  std::size_t unreadable = 0;
  StoreStatus stored;
  bool stopped = false;
  std::string line;
  bool tooLong = false;
  // Later lines complete the serials of earlier ones (and of results the
  // store took before): each batch is put, then its completed serials.
  const auto flush = [&] {
    if (batch.empty() || !stored.ok()) return;
    stored = store.Put(batch);
    if (stored.ok()) {
      std::vector<CheckResult> completed;
      for (const CheckResult& r : batch) {
        if (!r.serialPending) completed.push_back(r);
      }
      stored = store.CompleteSerials(completed);
    }
    batch.clear();
    stopped = m_giveUpStoreAt.load() != INT64_MAX;  // the rest at the next start
  };
  const auto finishLine = [&] {
    if (tooLong) {
      ++unreadable;
    } else if (!line.empty()) {
      bool cutPart = false;
      auto result = ResultOfLine(line, cutPart);
      if (cutPart || !result) ++unreadable;
      if (result) {
        MakeTextSafe(*result);
        batch.push_back(std::move(*result));
      }
    }
    line.clear();
    tooLong = false;
    if (batch.size() >= kImportBatch) flush();
  };
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        finishLine();
      } else if (line.size() < kMaxFallbackLine) {
        line.push_back(buffer[i]);
      } else {
        tooLong = true;
      }
    }
    if (!stored.ok() || stopped) break;
  }
  close(fd);
  if (stored.ok() && !stopped) {
    finishLine();  // a last line without its newline (cut off by a crash)
    flush();
  }
  if (!stored.ok()) {
    store.Close();
    Say(m_storeTrouble, stored.message + "; the results in " + path + " stay there until it can be written");
    return false;
  }
  if (stopped) {
    return true;  // the file stays whole; what was taken is not taken twice
  }
  std::error_code error;
  if (unreadable > 0) {
    // Kept as evidence, never over an earlier one.
    const std::string aside = RenameAside(path, ".unreadable");
    if (m_messages) {
      m_messages(std::to_string(unreadable) + " lines of " + path + " could not be read; " +
                 (aside.empty() ? "the file stays as it is" : "the file is kept as " + aside));
    }
  } else {
    std::filesystem::remove(path, error);
  }
  m_inFallback.clear();
  {
    MutexLock lock(m_mutex);
    ++m_storedGeneration;
  }
  m_changed.notify_all();
  return true;
}

void ResultRecorder::SetAside(SqliteResultStore& local, const std::vector<std::string>& ids, const std::string& why) {
  if (ids.empty() || !local.SetUploadState(ids, SqliteResultStore::UploadState::SetAside).ok()) {
    return;  // read again next time, and told then
  }
  if (m_messages) {
    std::string names;
    for (std::size_t i = 0; i < ids.size() && i < 3; ++i) names += (i > 0 ? ", " : "") + ids[i];
    if (ids.size() > 3) names += " and " + std::to_string(ids.size() - 3) + " more";
    m_messages(Results(ids.size()) + " set aside, not uploaded (" + names + "): " + why +
               "; the export's upload column says so");
  }
}

void ResultRecorder::UploadBatch(SqliteResultStore& local, PostgresResultStore& server, std::vector<CheckResult> batch,
                                 bool& failed) {
  for (CheckResult& r : batch) MakeTextSafe(r);
  std::vector<std::string> uploaded;
  StoreStatus status = server.Put(batch);
  if (status.ok()) {
    for (const CheckResult& r : batch) uploaded.push_back(r.resultId);
  } else if (status.code == StoreStatus::Code::Rejected) {
    // The server refuses something in the batch: each on its own, so the
    // others go and only what it refuses is set aside.
    status = StoreStatus::Ok();
    for (const CheckResult& r : batch) {
      const StoreStatus one = server.Put(std::span(&r, 1));
      if (one.ok()) {
        uploaded.push_back(r.resultId);
      } else if (one.code == StoreStatus::Code::Rejected) {
        SetAside(local, {r.resultId}, "the server refuses it: " + one.message);
      } else {
        status = one;
        break;
      }
    }
  }
  if (!uploaded.empty()) {
    const StoreStatus marked = local.MarkUploaded(uploaded);
    if (!marked.ok()) {
      local.Close();
      if (status.ok()) status = marked;
    }
  }
  failed = !status.ok();
  if (failed && status.code != StoreStatus::Code::Rejected) {
    Say(m_uploadTrouble, status.message + "; results wait on this station and are uploaded later");
  }
  if (!failed && !m_uploadTrouble.empty()) {
    Say(m_uploadTrouble, "");
    if (m_messages) m_messages(server.Describe() + ": uploading again");
  }
}

void ResultRecorder::UploadLoop() {
  PostgresResultStore server(m_options.server, m_options.serverTimeout, m_stopFd);
  SqliteResultStore local(m_options.databasePath, m_options.busyTimeoutMs);
  local.SetBusyWait(BusyWait());
  auto delay = m_options.retryDelay;
  uint64_t seen = 0;
  for (;;) {
    bool failed = false;
    bool more = false;
    StoreStatus status;
    if (!local.isOpen()) {
      status = local.Open();
    }
    uint64_t generation = 0;
    {
      MutexLock lock(m_mutex);
      generation = m_storedGeneration;
    }
    std::vector<CheckResult> batch;
    std::vector<std::string> unreadable;
    if (status.ok()) {
      status = local.PendingUploads(m_options.uploadBatch, batch, &unreadable);
    }
    if (!status.ok()) {
      failed = true;  // the store thread tells about the store's troubles
      local.Close();
    } else if (batch.empty() && unreadable.empty()) {
      // Settled only when nothing was stored meanwhile.
      MutexLock lock(m_mutex);
      if (m_storedGeneration == generation) {
        m_pendingInStore = 0;
        m_uploadSettled = true;
      }
    } else {
      m_uploadSettled = false;
      SetAside(local, unreadable, "it cannot be read back from the station's store");
      // Checks whose reports did not come from a unit stay on the station.
      if (!m_options.uploadSimulated) {
        std::vector<std::string> notForUpload;
        std::erase_if(batch, [&](const CheckResult& r) {
          if (r.source == ResultSourceKind::Device) return false;
          notForUpload.push_back(r.resultId);
          return true;
        });
        if (!notForUpload.empty()) {
          failed = !local.SetUploadState(notForUpload, SqliteResultStore::UploadState::NotForUpload).ok();
        }
      }
      if (!failed && !batch.empty()) {
        UploadBatch(local, server, std::move(batch), failed);
      }
      more = !failed;
      int64_t count = 0;
      if (local.isOpen() && local.CountPendingUploads(count).ok()) {
        m_pendingInStore = count;
      }
    }
    delay = failed ? std::min(delay * 2, m_options.maxRetryDelay) : m_options.retryDelay;
    const auto deadline = Clock::now() + (failed ? delay : std::chrono::milliseconds(60000));
    MutexLock lock(m_mutex);
    if (m_stopping) {
      return;
    }
    if (more) {
      continue;
    }
    while (!m_stopping && m_storedGeneration == seen &&
           lock.WaitUntil(m_changed, deadline) == std::cv_status::no_timeout) {
    }
    seen = m_storedGeneration;
    if (m_stopping) {
      return;
    }
  }
}
