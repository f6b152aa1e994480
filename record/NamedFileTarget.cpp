#include "record/NamedFileTarget.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

std::unique_ptr<IRecordingSink> NamedFileTarget::OpenRecording(const RecordingFileName&, std::string* error) {
  ++m_count;
  const std::string path = m_count == 1 ? m_path : m_path + "." + std::to_string(m_count);
  // Replaced, not written through: a link or another file of that name goes
  // first, then the file is made anew.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot replace " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  int code = 0;
  auto sink = PosixFileSink::CreateNew(path, &code);
  if (!sink) *error = "cannot create " + path + ": " + std::strerror(code);
  return sink;
}
