#include "record/RecordingSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::unique_ptr<PosixFileSink> PosixFileSink::CreateNew(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  return std::unique_ptr<PosixFileSink>(new PosixFileSink(fd, path));
}

std::unique_ptr<PosixFileSink> PosixFileSink::OpenExisting(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  return std::unique_ptr<PosixFileSink>(new PosixFileSink(fd, path));
}

PosixFileSink::~PosixFileSink() {
  if (m_fd >= 0) ::close(m_fd);
}

bool PosixFileSink::Write(const char* data, std::size_t size, int* error) {
  if (m_fd < 0) {
    *error = EBADF;
    return false;
  }
  while (size > 0) {
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool PosixFileSink::Close(int* error) {
  if (m_fd < 0) return true;
  const int result = ::close(m_fd);
  m_fd = -1;
  if (result != 0 && errno != EINTR) {
    *error = errno;
    return false;
  }
  return true;
}
