#include "config/CheckedWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> g_anyFailed{false};

}  // namespace

CheckedWriter::CheckedWriter(std::string name, Reporter reporter)
    : m_name(std::move(name)), m_reporter(std::move(reporter)) {}

CheckedWriter::~CheckedWriter() {
  Close();
}

bool CheckedWriter::Open(const std::string& path, int flags, mode_t mode) {
  Close();
  m_fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  m_owned = m_fd >= 0;
  return m_fd >= 0;
}

bool CheckedWriter::OpenAt(int folderFd, const std::string& name, int flags, mode_t mode) {
  Close();
  m_fd = openat(folderFd, name.c_str(), flags | O_CLOEXEC, mode);
  m_owned = m_fd >= 0;
  return m_fd >= 0;
}

void CheckedWriter::Adopt(int fd, bool owned) {
  Close();
  m_fd = fd;
  m_owned = owned;
}

void CheckedWriter::Fail(const char* operation, int error) {
  if (m_failed) {
    return;
  }
  m_failed = true;
  if (m_reporter) {
    m_reporter("cannot " + std::string(operation) + " " + m_name + ": " + std::strerror(error) +
               "; what follows is lost");
  }
}

bool CheckedWriter::Write(std::string_view bytes) {
  if (m_fd < 0) {
    Fail("write", EBADF);
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(m_fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      Fail("write", n < 0 ? errno : ENOSPC);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool CheckedWriter::Sync() {
  if (m_fd < 0) {
    Fail("write", EBADF);
    return false;
  }
  if (fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
    Fail("flush", errno);
    return false;
  }
  return true;
}

bool CheckedWriter::Close() {
  if (m_fd < 0) {
    return true;
  }
  const int fd = m_fd;
  const bool owned = m_owned;
  m_fd = -1;
  m_owned = false;
  // close(2) is not retried on EINTR: on Linux the descriptor is gone anyway.
  if (owned && close(fd) != 0 && errno != EINTR) {
    Fail("close", errno);
    return false;
  }
  return true;
}

std::string CheckedWriter::WhyNotWritable(const std::string& path) {
  if (path.empty()) {
    return "no file name";
  }
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      return "it is a folder";
    }
    return access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
  }
  if (errno != ENOENT) {
    return std::strerror(errno);
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(folder.c_str(), &status) != 0) {
    return "its folder " + folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    return "its folder " + folder + " is not a folder";
  }
  return access(folder.c_str(), W_OK | X_OK) == 0 ? std::string()
                                                  : "its folder " + folder + ": " + std::strerror(errno);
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
