/*
 * Writes bytes to one descriptor at a time and tells only the first failure. Open and OpenIn take
 * the descriptor from m_target, Adopt takes one from the caller, and Write and Sync use whichever
 * is in m_fd. Close settles the result: a target is committed, or abandoned after a failure, and
 * an adopted descriptor is closed only when owned. The steps share m_failed, which Fail sets and
 * Open and OpenIn clear.
 */
#include "config/CheckedWriter.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/ErrnoText.h"

namespace {

// Set by the default reporter and never cleared; atomic because writers on different threads may
// set it.
std::atomic<bool> g_anyFailed{false};

}  // namespace

CheckedWriter::CheckedWriter(std::string name, Reporter reporter)
    : m_name(std::move(name)), m_reporter(std::move(reporter)) {}

CheckedWriter::~CheckedWriter() {
  // A file to be replaced takes its name only at an explicit Close: one
  // dropped half-way (an early return) never replaces what was there.
  if (m_replacing && m_target.isOpen()) {
    m_target.Abandon();
    return;
  }
  Close();
}

bool CheckedWriter::Open(const std::string& path, TargetFile::Mode mode, TargetFile::Access access, std::string* why) {
  Close();
  // Reset only after Close, which reads the flag to decide whether the previous file is committed
  // or abandoned.
  m_failed = false;
  m_replacing = mode == TargetFile::Mode::Replace;
  if (!m_target.Open(path, mode, access, why)) return false;
  m_fd = m_target.fd();
  return true;
}

bool CheckedWriter::OpenIn(int folderFd, const std::string& name, const std::string& path, TargetFile::Mode mode,
                           TargetFile::Access access, std::string* why) {
  Close();
  m_failed = false;
  m_replacing = mode == TargetFile::Mode::Replace;
  if (!m_target.OpenIn(folderFd, name, path, mode, access, why)) return false;
  m_fd = m_target.fd();
  return true;
}

void CheckedWriter::Adopt(int fd, bool owned) {
  Close();
  m_replacing = false;
  m_fd = fd;
  m_owned = owned;
}

void CheckedWriter::Fail(const char* operation, const std::string& reason) {
  if (m_failed) {
    return;
  }
  m_failed = true;
  // A file being replaced keeps what it held: nothing of this one is lost
  // into it.
  if (m_reporter) {
    m_reporter("cannot " + std::string(operation) + " " + m_name + ": " + reason +
               (m_replacing ? "; it was not written" : "; what follows is lost"));
  }
}

bool CheckedWriter::Write(std::string_view bytes) {
  if (m_fd < 0) {
    Fail("write", ErrnoText(EBADF));
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(m_fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A return of 0 sets no errno, so it is told as a full disk; trying again could loop
      // forever.
      Fail("write", ErrnoText(n < 0 ? errno : ENOSPC));
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool CheckedWriter::Sync() {
  if (m_fd < 0) {
    Fail("write", ErrnoText(EBADF));
    return false;
  }
  if (fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
    Fail("flush", ErrnoText(errno));
    return false;
  }
  return true;
}

bool CheckedWriter::Close() {
  if (m_target.isOpen()) {
    // m_fd only copies the target's descriptor, so it is dropped here and isOpen() is false
    // whichever way the target ends.
    m_fd = -1;
    if (m_failed) {
      m_target.Abandon();
      return false;
    }
    std::string why;
    if (!m_target.Commit(false, &why)) {
      Fail(m_replacing ? "write" : "close", why);
      return false;
    }
    return true;
  }
  if (m_fd < 0) {
    return true;
  }
  const int fd = m_fd;
  const bool owned = m_owned;
  // Forgotten before close(), so that a second Close, such as the destructor's, cannot close a
  // number that by then belongs to another file.
  m_fd = -1;
  m_owned = false;
  // close(2) is not retried on EINTR: on Linux the descriptor is gone anyway.
  if (owned && close(fd) != 0 && errno != EINTR) {
    Fail("close", ErrnoText(errno));
    return false;
  }
  return true;
}

CheckedWriter::Reporter CheckedWriter::StderrReporter() {
  return [](const std::string& message) {
    g_anyFailed = true;
    std::fprintf(stderr, "ostrelix: %s\n", message.c_str());
  };
}

bool CheckedWriter::AnyFailed() {
  return g_anyFailed.load();
}
