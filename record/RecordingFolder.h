#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "record/RecordingSink.h"

// How large recordings may grow.
struct RecordingLimits {
  static constexpr uint64_t kMiB = uint64_t{1024} * 1024;
  // One file, at most: the replay reads files up to 64 MiB.
  static constexpr uint64_t kLargestFileBytes = 64 * kMiB;

  uint64_t maxFileBytes = 32 * kMiB;
  uint64_t maxFolderBytes = 1024 * kMiB;

  // From QC.cfg's megabyte figures (0 or less: the default), kept within
  // 1 MiB..64 MiB per file and at least one file's worth for the folder.
  static RecordingLimits FromMegabytes(int64_t fileMB, int64_t folderMB);
};

// What names a recording's file.
struct RecordingFileName {
  std::chrono::system_clock::time_point started;
  std::u16string rdCode;
  std::string serial;  // empty: none known
};

// "2026-12-15T10-07-44Z_V1k2_SN0042.hid": the start (UTC), the R&D code
// ("unknown" when empty) and the serial when there is one. Both come from
// outside (the tablet, the operator): any character other than a letter, a
// digit or '-' becomes '-', and each is cut to 32 characters, so a name
// never leaves the folder or hides a file.
std::string MakeRecordingFileName(const RecordingFileName& name);
// Whether a file name has the form above (the files the folder cap counts).
bool IsRecordingFileName(const std::string& name);

// Why a recording could not be started: the message, naming the place, and
// an errno value that tells one kind of fault from another (the message names
// the file, which differs from one connection to the next).
struct RecordingFault {
  std::string message;
  int code = 0;
};

// Opens a new file for each connection's recording.
class IRecordingTarget {
 public:
  virtual ~IRecordingTarget() = default;
  // Writer thread. Nothing, with the fault, when it cannot.
  virtual std::unique_ptr<IRecordingSink> OpenRecording(const RecordingFileName& name, RecordingFault* fault) = 0;
};

// The recordings folder: one file per connection, each a new file (never an
// existing name: config/TargetFile.h), 0600 in a folder made 0700 (also
// when it exists and belongs to this account; recordings hold serial
// numbers); before each new file the oldest recordings are removed until the
// folder holds at most maxFolderBytes - maxFileBytes of them, so the new file
// fits at its largest. Only regular files with recording names count and are
// removed.
class RecordingFolder final : public IRecordingTarget {
 public:
  RecordingFolder(std::string folder, RecordingLimits limits) : m_folder(std::move(folder)), m_limits(limits) {}

  std::unique_ptr<IRecordingSink> OpenRecording(const RecordingFileName& name, RecordingFault* fault) override;

  // Removes the oldest recordings until at most `keep` bytes of them remain.
  // False when that could not be reached.
  bool Prune(uint64_t keep, RecordingFault* fault);
  // The bytes of recordings in the folder.
  uint64_t RecordingBytes() const;

  const std::string& folder() const { return m_folder; }
  const RecordingLimits& limits() const { return m_limits; }

 private:
  std::string m_folder;
  RecordingLimits m_limits;
};
