#pragma once

#include <string>

#include "record/RecordingFolder.h"

// Recordings into a file the user named (ostrelix --probe --record FILE):
// the first connection into FILE (replaced when it exists, never through a
// symbolic link), each later one into FILE.2, FILE.3, ...
//
// Threads: the recorder's writer thread.
class NamedFileTarget final : public IRecordingTarget {
 public:
  explicit NamedFileTarget(std::string path) : m_path(std::move(path)) {}
  std::unique_ptr<IRecordingSink> OpenRecording(const RecordingFileName& name, std::string* error) override;

 private:
  std::string m_path;
  int m_count = 0;
};
