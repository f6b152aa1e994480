/*
 * Writes one recording through a TargetFile, which holds the descriptor and settles the file's
 * name. Create hands out a sink only once its file is open. Write and CutTo then work on that
 * descriptor until Close commits the file or Discard abandons it.
 */
#include "record/RecordingSink.h"

#include <unistd.h>

#include <cerrno>

std::unique_ptr<PosixFileSink> PosixFileSink::Create(const std::string& path, TargetFile::Mode mode, std::string* why,
                                                     int* error) {
  std::unique_ptr<PosixFileSink> sink(new PosixFileSink(path));
  if (!sink->m_file.Open(path, mode, TargetFile::Access::Private, why)) {
    *error = sink->m_file.error();
    return nullptr;
  }
  return sink;
}

PosixFileSink::~PosixFileSink() {
  Discard();
}

bool PosixFileSink::Write(const char* data, std::size_t size, int* error) {
  if (!m_file.isOpen()) {
    *error = EBADF;
    return false;
  }
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on with the rest. A return of 0 sets
    // no errno and is reported as EIO.
    const ssize_t n = ::write(m_file.fd(), data, size);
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

bool PosixFileSink::CutTo(uint64_t size) {
  return m_file.isOpen() && ::ftruncate(m_file.fd(), static_cast<off_t>(size)) == 0;
}

bool PosixFileSink::Close(std::string* why, int* error) {
  // With no file open there is nothing left to finish, which counts as success.
  if (!m_file.isOpen()) return true;
  // A file that replaces another is synced first: its name never leads to
  // a file that a crash of the machine could leave empty.
  if (!m_file.Commit(m_file.mode() == TargetFile::Mode::Replace, why)) {
    *error = m_file.error();
    return false;
  }
  return true;
}

void PosixFileSink::Discard() {
  m_file.Abandon();
}
