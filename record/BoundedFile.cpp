/*
 * Reads a regular file in pieces while counting its bytes against a bound. Open has to succeed
 * before Read gives anything; the size is tested once at opening and the running count after each
 * read, so a file that grows in between is still caught. ReadBoundedFile drives both in chunks of
 * 16384 bytes and returns the whole contents or nothing.
 */
#include "record/BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/ErrnoText.h"

namespace {

void Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
}

}  // namespace

BoundedFileReader::~BoundedFileReader() {
  if (m_fd >= 0) ::close(m_fd);
}

bool BoundedFileReader::Open(const std::string& path, uint64_t maxBytes, std::string* error) {
  if (m_fd >= 0) {
    ::close(m_fd);
    // Cleared at once, so that an Open that fails further down leaves no stale descriptor for Read
    // or the destructor.
    m_fd = -1;
  }
  m_path = path;
  m_maxBytes = maxBytes;
  m_total = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error, "cannot open " + path + ": " + ErrnoText(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(error, path + " is not a regular file");
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    Fail(error, path + " is larger than " + std::to_string(maxBytes) + " bytes");
    return false;
  }
  m_fd = fd;
  return true;
}

long BoundedFileReader::Read(char* buffer, std::size_t size, std::string* error) {
  if (m_fd < 0) {
    Fail(error, "no file is open");
    return -1;
  }
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(error, "cannot read " + m_path + ": " + ErrnoText(errno));
      return -1;
    }
    // With a bound of 100, reads of 60 and 40 bytes pass; one more byte makes 101 and fails.
    m_total += static_cast<uint64_t>(n);
    if (m_total > m_maxBytes) {
      Fail(error, m_path + " is larger than " + std::to_string(m_maxBytes) + " bytes");
      return -1;
    }
    return static_cast<long>(n);
  }
}

std::optional<std::string> ReadBoundedFile(const std::string& path, uint64_t maxBytes, std::string* error) {
  BoundedFileReader reader;
  if (!reader.Open(path, maxBytes, error)) return std::nullopt;
  std::string contents;
  char chunk[16384];
  for (;;) {
    const long n = reader.Read(chunk, sizeof chunk, error);
    if (n < 0) return std::nullopt;
    if (n == 0) return contents;
    contents.append(chunk, static_cast<std::size_t>(n));
  }
}
