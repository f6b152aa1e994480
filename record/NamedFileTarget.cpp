/*
 * Opens a replacing file sink for each recording, numbering the path from the second one on.
 */
#include "record/NamedFileTarget.h"

std::unique_ptr<IRecordingSink> NamedFileTarget::OpenRecording(const RecordingFileName&, RecordingFault* fault) {
  // Counted before the file is created, so a failed attempt uses up its number.
  ++m_count;
  const std::string path = m_count == 1 ? m_path : m_path + "." + std::to_string(m_count);
  std::string why;
  int code = 0;
  auto sink = PosixFileSink::Create(path, TargetFile::Mode::Replace, &why, &code);
  if (!sink) *fault = {"cannot write " + path + ": " + why, code};
  return sink;
}
