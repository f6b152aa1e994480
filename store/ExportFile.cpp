#include "store/ExportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kFlushAt = 1 << 20;

// The process's umask, read without changing it (umask() would change it
// for every thread for a moment); 022 when it cannot be read.
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (status != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    std::fclose(status);
  }
  return static_cast<mode_t>(mask & 0777);
}

const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string ExportFile::WhyNotTarget(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
    return {};  // nothing there (or nothing we can see: writing will tell), or a file to replace
  }
  return path + ": is " + KindOf(status.st_mode) + ", not a regular file; nothing was written to it";
}

ExportFile::ExportFile(std::string path) : m_path(std::move(path)) {
  m_error = WhyNotTarget(m_path);
  if (!ok()) return;
  const std::string folder = FolderOf(m_path);
  m_temporary = (folder == "/" ? "" : folder) + "/.ostrelix-XXXXXX";
  m_fd = mkostemp(m_temporary.data(), O_CLOEXEC);
  if (m_fd < 0) Fail(std::strerror(errno));
}

ExportFile::~ExportFile() {
  if (m_fd >= 0) {  // not finished
    close(m_fd);
    unlink(m_temporary.c_str());
  }
}

void ExportFile::Fail(const std::string& why) {
  if (ok()) m_error = m_path + ": cannot be written: " + why;
}

void ExportFile::FlushIfFull() {
  if (m_buffer.size() >= kFlushAt) Flush();
}

void ExportFile::Flush() {
  std::size_t done = 0;
  while (ok() && done < m_buffer.size()) {
    const ssize_t n = write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? std::strerror(errno) : "nothing written");
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  m_buffer.clear();
}

void ExportFile::Finish() {
  Flush();
  if (!ok()) return;
  // A regular file replaced keeps its permissions; a new one gets a plain
  // file's (0644 less the umask).
  struct stat existing {};
  const bool replaces = lstat(m_path.c_str(), &existing) == 0;
  if (replaces && !S_ISREG(existing.st_mode)) {
    m_error = WhyNotTarget(m_path);  // made meanwhile
    return;
  }
  if (fchmod(m_fd, replaces ? existing.st_mode & 07777 : 0644 & ~CurrentUmask()) != 0) {
    Fail(std::strerror(errno));
    return;
  }
  if (close(m_fd) != 0) {
    Fail(std::strerror(errno));
  }
  m_fd = -1;
  if (ok() && rename(m_temporary.c_str(), m_path.c_str()) != 0) {
    Fail(std::strerror(errno));
  }
  if (!ok()) {
    unlink(m_temporary.c_str());
  }
}
