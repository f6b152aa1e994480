#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config/TargetFile.h"

// Where a recorder's bytes go: one file. Used by one thread at a time.
class IRecordingSink {
 public:
  virtual ~IRecordingSink() = default;
  // Writes every byte; false with an errno value in *error on a fault.
  virtual bool Write(const char* data, std::size_t size, int* error) = 0;
  // Cuts the file back to its first size bytes (the whole lines written
  // before a failed write); false when it cannot.
  virtual bool CutTo(uint64_t size) = 0;
  // Finishes the file (a replaced target takes its name now). False with the
  // reason and an errno value when the last bytes could not be written.
  virtual bool Close(std::string* why, int* error) = 0;
  // Gives the file up: closed, and removed when this sink made it (a
  // replaced target keeps what it held).
  virtual void Discard() = 0;
  virtual const std::string& path() const = 0;
};

// A file under the rule for the program's files (config/TargetFile.h):
// recordings are private (0600). Writes go straight to the descriptor: the
// recorder hands over large blocks.
class PosixFileSink final : public IRecordingSink {
 public:
  // A new file in the recordings folder (CreateNew: never an existing name;
  // *error is EEXIST when it is taken), or the file the user named (Replace:
  // written beside it, renamed over it when closed, synced first). Nothing,
  // with the reason and an errno value, when it cannot be written.
  static std::unique_ptr<PosixFileSink> Create(const std::string& path, TargetFile::Mode mode, std::string* why,
                                               int* error);
  ~PosixFileSink() override;  // discards a file not closed

  bool Write(const char* data, std::size_t size, int* error) override;
  bool CutTo(uint64_t size) override;
  bool Close(std::string* why, int* error) override;
  void Discard() override;
  const std::string& path() const override { return m_path; }

 private:
  explicit PosixFileSink(std::string path) : m_path(std::move(path)) {}
  TargetFile m_file;
  std::string m_path;
};
