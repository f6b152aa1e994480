#include "store/PostgresConnect.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "system/ThreadSafety.h"

// Shared by the caller and its helper thread; whichever lets go last frees it.
struct PostgresConnector::Attempt {
  Attempt(Parameters p, Clock::time_point d, int callerStop)
      : parameters(std::move(p)),
        deadline(d),
        doneFd(eventfd(0, EFD_CLOEXEC)),
        stopFd(callerStop >= 0 ? fcntl(callerStop, F_DUPFD_CLOEXEC, 0) : -1) {}
  ~Attempt() {
    if (conn != nullptr) PQfinish(conn);  // not taken: no one else holds it any more
    if (doneFd >= 0) close(doneFd);
    if (stopFd >= 0) close(stopFd);
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // Set before the helper starts; read-only afterwards.
  const Parameters parameters;
  const Clock::time_point deadline;
  const int doneFd;  // eventfd: readable once the helper has finished
  const int stopFd;  // the helper's own duplicate of the caller's stop descriptor

  Mutex mutex;
  pg_conn* conn GUARDED_BY(mutex) = nullptr;  // the outcome's connection, until the caller takes it
  Outcome outcome GUARDED_BY(mutex) = Outcome::TimedOut;
  bool finished GUARDED_BY(mutex) = false;
  bool abandoned GUARDED_BY(mutex) = false;  // the caller stopped waiting: the helper closes what it opened
};

namespace {

using Clock = PostgresConnector::Clock;
using Outcome = PostgresConnector::Outcome;

// Drives libpq's non-blocking connection until it is open, has failed, the
// deadline has passed or the stop descriptor is readable.
Outcome Drive(pg_conn* conn, Clock::time_point deadline, int stopFd) {
  if (PQstatus(conn) == CONNECTION_BAD) {
    return Outcome::Failed;
  }
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  for (;;) {
    if (state == PGRES_POLLING_OK) return Outcome::Opened;
    if (state == PGRES_POLLING_FAILED) return Outcome::Failed;
    const int socket = PQsocket(conn);
    if (socket < 0) return Outcome::Failed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Outcome::TimedOut;
    pollfd fds[2] = {{socket, static_cast<short>(state == PGRES_POLLING_WRITING ? POLLOUT : POLLIN), 0},
                     {stopFd, POLLIN, 0}};
    const int n = poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (n < 0 && errno != EINTR) return Outcome::Failed;
    if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) return Outcome::Stopped;
    if (n > 0 && fds[0].revents != 0) state = PQconnectPoll(conn);
  }
}

// The helper thread: everything that may wait on the network or the resolver.
void Run(const std::shared_ptr<PostgresConnector::Attempt>& attempt) {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : attempt->parameters) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  // Resolves the first host's name before it returns.
  pg_conn* conn = PQconnectStartParams(keywords.data(), values.data(), 1);
  Outcome outcome = Outcome::NoMemory;
  if (conn != nullptr) {
    // The server's notices ("relation already exists, skipping") are not for
    // the operator; libpq would print them on stderr.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    outcome = Drive(conn, attempt->deadline, attempt->stopFd);
    if (outcome == Outcome::Opened && PQsetnonblocking(conn, 1) != 0) {
      outcome = Outcome::Failed;
    }
    if (outcome != Outcome::Opened && outcome != Outcome::Failed) {
      PQfinish(conn);
      conn = nullptr;
    }
  }
  {
    MutexLock lock(attempt->mutex);
    if (attempt->abandoned && conn != nullptr) {
      PQfinish(conn);
      conn = nullptr;
    }
    attempt->conn = conn;
    attempt->outcome = outcome;
    attempt->finished = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(attempt->doneFd, &one, sizeof one);
}

}  // namespace

PostgresConnector::~PostgresConnector() {
  if (m_attempt != nullptr) {
    MutexLock lock(m_attempt->mutex);
    m_attempt->abandoned = true;
  }
}

PostgresConnector::Outcome PostgresConnector::Open(const Parameters& parameters, Clock::time_point deadline, int stopFd,
                                                   pg_conn*& conn) {
  conn = nullptr;
  if (m_attempt == nullptr) {
    auto attempt = std::make_shared<Attempt>(parameters, deadline, stopFd);
    if (attempt->doneFd < 0 || (stopFd >= 0 && attempt->stopFd < 0)) {
      return Outcome::NoMemory;
    }
    try {
      std::thread([attempt] { Run(attempt); }).detach();
    } catch (const std::system_error&) {
      return Outcome::NoMemory;
    }
    m_attempt = std::move(attempt);
  }
  // An attempt that outlived an earlier deadline is waited for here again.
  const std::shared_ptr<Attempt> attempt = m_attempt;
  bool stopped = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2] = {{attempt->doneFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (n < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) break;
    if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      stopped = true;
      break;
    }
  }
  MutexLock lock(attempt->mutex);
  if (attempt->finished) {
    m_attempt.reset();
    conn = attempt->conn;
    attempt->conn = nullptr;
    return attempt->outcome;
  }
  if (stopped) {
    attempt->abandoned = true;
    m_attempt.reset();
    return Outcome::Stopped;
  }
  return Outcome::TimedOut;  // still under way: the next Open waits for it
}
