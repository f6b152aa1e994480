/*
 * Collects an export in memory and writes it to a TargetFile in blocks. The caller appends to
 * buffer(), calls FlushIfFull along the way and Finish at the end, then asks ok(). The first
 * failure stays in m_error and stops later writes and the commit, so the steps between need no
 * checks.
 */
#include "store/ExportFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/ErrnoText.h"

namespace {

constexpr std::size_t kFlushAt = 1 << 20;

}  // namespace

std::string ExportFile::WhyNotTarget(const std::string& path) {
  const std::string why = TargetFile::WhyNot(path, TargetFile::Mode::Replace);
  return why.empty() ? why : "cannot write the export " + path + ": " + why;
}

ExportFile::ExportFile(const std::string& path) : m_path(path) {
  std::string why;
  if (!m_file.Open(path, TargetFile::Mode::Replace, TargetFile::Access::Shared, &why)) {
    Fail(why);
    return;
  }
  // A file replaced keeps its permissions (an export kept private stays so).
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // fchmod sets the bits exactly, without the umask.
    fchmod(m_file.fd(), existing.st_mode & 07777);
  }
}

void ExportFile::Fail(const std::string& why) {
  if (ok()) m_error = "cannot write the export " + m_path + ": " + why;
}

void ExportFile::FlushIfFull() {
  if (m_buffer.size() >= kFlushAt) Flush();
}

void ExportFile::Flush() {
  std::size_t done = 0;
  while (ok() && done < m_buffer.size()) {
    const ssize_t n = write(m_file.fd(), m_buffer.data() + done, m_buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? ErrnoText(errno) : "nothing written");
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Cleared after a failure too, so the buffer does not keep growing while the caller goes on
  // adding rows.
  m_buffer.clear();
}

void ExportFile::Finish() {
  Flush();
  std::string why;
  if (ok() && !m_file.Commit(false, &why)) {
    Fail(why);
  }
}
