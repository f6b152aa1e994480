#include "store/ResultRecorder.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "store/PostgresResultStore.h"
#include "store/ResultCodec.h"
#include "store/SqliteResultStore.h"

namespace {

constexpr std::size_t kMaxFallbackLine = 1 << 20;
constexpr std::size_t kImportBatch = 500;

// Appends whole lines with one write each and makes them durable; the error
// text when that fails.
std::string AppendLines(const std::string& path, const std::string& lines) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
      return error ? error.message() : std::string(std::strerror(ENOTDIR));
    }
    chmod(folder.c_str(), 0700);
  }
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::strerror(errno);
  }
  std::size_t done = 0;
  std::string why;
  while (done < lines.size()) {
    const ssize_t n = write(fd, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? std::strerror(errno) : "nothing written";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (why.empty() && fsync(fd) != 0) {
    why = std::strerror(errno);
  }
  close(fd);
  return why;
}

std::string Lines(const std::vector<CheckResult>& results) {
  std::string lines;
  for (const CheckResult& r : results) {
    lines += CompactJson(ResultToJson(r)) + "\n";
  }
  return lines;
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
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_stopFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
  }
  if (m_storeThread.joinable()) m_storeThread.join();
  if (m_uploadThread.joinable()) m_uploadThread.join();
}

void ResultRecorder::Record(CheckResult result) {
  {
    MutexLock lock(m_mutex);
    if (!m_stopping) {
      m_queue.push_back(std::move(result));
      ++m_waitingToStore;
      m_storeSettled = false;
      m_changed.notify_all();
      return;
    }
  }
  // The threads are gone: the fallback file keeps it for the next start.
  const std::string why = AppendLines(m_options.fallbackPath, Lines({result}));
  if (!why.empty() && m_messages) {
    m_messages("result " + result.resultId + " could not be kept: " + m_options.fallbackPath + ": " + why);
  }
}

int64_t ResultRecorder::waitingForUpload() const {
  return m_options.server.empty() ? 0 : m_pendingInStore.load() + m_waitingToStore.load();
}

bool ResultRecorder::WaitUntilSettled(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (m_storeSettled.load() && m_waitingToStore.load() == 0 &&
        (m_options.server.empty() || (m_uploadSettled.load() && m_pendingInStore == 0))) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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

bool ResultRecorder::WaitForStop(std::chrono::milliseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  MutexLock lock(m_mutex);
  while (!m_stopping && lock.WaitUntil(m_changed, deadline) == std::cv_status::no_timeout) {
  }
  return m_stopping;
}

void ResultRecorder::StoreLoop() {
  SqliteResultStore store(m_options.databasePath, m_options.busyTimeoutMs);
  auto delay = m_options.retryDelay;
  bool ok = StoreHeld(store);  // opens the store and takes an earlier run's fallback file
  for (;;) {
    bool stopping = false;
    {
      const auto deadline = std::chrono::steady_clock::now() + delay;
      MutexLock lock(m_mutex);
      while (!m_stopping && m_queue.empty()) {
        if (ok) {
          lock.Wait(m_changed);
        } else if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) {
          break;
        }
      }
      while (!m_queue.empty()) {
        m_unstored.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
      }
      stopping = m_stopping;
    }
    ok = StoreHeld(store);
    delay = ok ? m_options.retryDelay : std::min(delay * 2, m_options.maxRetryDelay);
    if (stopping) {
      return;  // what could not be stored is in the fallback file
    }
  }
}

bool ResultRecorder::StoreHeld(SqliteResultStore& store) {
  StoreStatus status;
  if (!store.isOpen()) {
    status = store.Open();
  }
  const std::size_t count = m_unstored.size();
  if (status.ok() && count > 0) {
    status = store.Put(m_unstored);
  }
  if (!status.ok()) {
    if (status.code != StoreStatus::Code::Busy && status.code != StoreStatus::Code::Full) {
      store.Close();  // reopen from scratch next time: the file may be replaced or repaired
    }
    std::vector<CheckResult> fresh;
    for (const CheckResult& r : m_unstored) {
      if (!m_inFallback.contains(r.resultId)) fresh.push_back(r);
    }
    std::string fallbackTrouble;
    if (!fresh.empty()) {
      const std::string why = AppendLines(m_options.fallbackPath, Lines(fresh));
      if (why.empty()) {
        for (const CheckResult& r : fresh) m_inFallback.insert(r.resultId);
      } else {
        fallbackTrouble =
            "; " + m_options.fallbackPath + " cannot be written either (" + why + "): results are kept in memory only";
      }
    }
    // One message per trouble, however often it is retried.
    Say(m_storeTrouble,
        status.message + (fallbackTrouble.empty() ? "; results are kept in memory and in " + m_options.fallbackPath +
                                                        " until it can be written"
                                                  : fallbackTrouble));
    return false;
  }
  if (count > 0) {
    m_unstored.clear();
    {
      // Under the lock, so the upload thread never counts 0 waiting in between.
      MutexLock lock(m_mutex);
      m_pendingInStore += static_cast<int64_t>(count);
      m_waitingToStore -= static_cast<int64_t>(count);
      ++m_storedGeneration;
    }
    m_changed.notify_all();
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
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return true;  // none
  }
  std::vector<CheckResult> batch;
  std::size_t unreadable = 0;
  StoreStatus status;
  std::string line;
  char c = 0;
  bool tooLong = false;
  const auto finishLine = [&] {
    if (tooLong) {
      ++unreadable;
    } else if (!line.empty()) {
      const auto json = ParseJson(line);
      auto result = json ? ResultFromJson(*json) : std::nullopt;
      if (result) {
        batch.push_back(std::move(*result));
      } else {
        ++unreadable;
      }
    }
    line.clear();
    tooLong = false;
    if (batch.size() >= kImportBatch && status.ok()) {
      status = store.Put(batch);
      batch.clear();
    }
  };
  while (status.ok() && in.get(c)) {
    if (c == '\n') {
      finishLine();
    } else if (line.size() < kMaxFallbackLine) {
      line.push_back(c);
    } else {
      tooLong = true;
    }
  }
  if (status.ok()) {
    finishLine();  // a last line without its newline (cut off by a crash)
  }
  if (status.ok() && !batch.empty()) {
    status = store.Put(batch);
  }
  in.close();
  if (!status.ok()) {
    store.Close();
    Say(m_storeTrouble, status.message + "; the results in " + path + " stay there until it can be written");
    return false;
  }
  std::error_code error;
  if (unreadable > 0) {
    const std::string aside = path + ".unreadable";
    std::filesystem::rename(path, aside, error);
    if (m_messages) {
      m_messages(std::to_string(unreadable) + " lines of " + path + " could not be read; the file is kept as " + aside);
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

void ResultRecorder::UploadLoop() {
  PostgresResultStore server(m_options.server, m_options.serverTimeout, m_stopFd);
  SqliteResultStore local(m_options.databasePath, m_options.busyTimeoutMs);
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
    if (status.ok()) {
      status = local.PendingUploads(m_options.uploadBatch, batch);
    }
    if (!status.ok()) {
      failed = true;  // the store thread tells about the store's troubles
      local.Close();
    } else if (batch.empty()) {
      // Settled only when nothing was stored meanwhile.
      MutexLock lock(m_mutex);
      if (m_storedGeneration == generation) {
        m_pendingInStore = 0;
        m_uploadSettled = true;
      }
    } else {
      m_uploadSettled = false;
      status = server.Put(batch);
      if (status.ok()) {
        std::vector<std::string> ids;
        ids.reserve(batch.size());
        for (const CheckResult& r : batch) ids.push_back(r.resultId);
        status = local.MarkUploaded(ids);
        if (!status.ok()) local.Close();
      } else {
        Say(m_uploadTrouble, status.message + "; results wait on this station and are uploaded later");
      }
      failed = !status.ok();
      more = status.ok();
      int64_t count = 0;
      if (local.isOpen() && local.CountPendingUploads(count).ok()) {
        m_pendingInStore = count;
      }
      if (status.ok() && !m_uploadTrouble.empty()) {
        Say(m_uploadTrouble, "");
        if (m_messages) m_messages(server.Describe() + ": uploading again");
      }
    }
    delay = failed ? std::min(delay * 2, m_options.maxRetryDelay) : m_options.retryDelay;
    const auto deadline = std::chrono::steady_clock::now() + (failed ? delay : std::chrono::milliseconds(60000));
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
