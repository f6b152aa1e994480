#pragma once

#include <string>

#include "record/RecordingFolder.h"

// Recordings into a file the user named (ostrelix --probe --record FILE):
// the first connection into FILE, each later one into FILE.2, FILE.3, ...
// Each is written beside its name and takes it when the recording ends
// whole (config/TargetFile.h, Replace): what was there (a regular file) is
// replaced only then, and kept when the recording fails; a link, device,
// FIFO or folder at the name is refused, never unlinked.
//
// Threads: the recorder's writer thread.
class NamedFileTarget final : public IRecordingTarget {
 public:
  explicit NamedFileTarget(std::string path) : m_path(std::move(path)) {}
  std::unique_ptr<IRecordingSink> OpenRecording(const RecordingFileName& name, RecordingFault* fault) override;

 private:
  std::string m_path;
  int m_count = 0;
};
