#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Where a recorder's bytes go: one file. Used by one thread at a time.
class IRecordingSink {
 public:
  virtual ~IRecordingSink() = default;
  // Writes every byte; false with an errno value in *error on a fault.
  virtual bool Write(const char* data, std::size_t size, int* error) = 0;
  // False with an errno value when the last bytes could not be written.
  virtual bool Close(int* error) = 0;
  virtual const std::string& path() const = 0;
};

// A file through a POSIX descriptor. Writes go straight to the descriptor:
// the recorder hands over large blocks.
class PosixFileSink final : public IRecordingSink {
 public:
  // A new file (never an existing one, never through a symbolic link), or
  // nothing with an errno value.
  static std::unique_ptr<PosixFileSink> CreateNew(const std::string& path, int* error);
  // An existing file or device, for writing from its start (e.g. /dev/full).
  static std::unique_ptr<PosixFileSink> OpenExisting(const std::string& path, int* error);
  ~PosixFileSink() override;

  bool Write(const char* data, std::size_t size, int* error) override;
  bool Close(int* error) override;
  const std::string& path() const override { return m_path; }

 private:
  PosixFileSink(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  int m_fd;
  std::string m_path;
};
