#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Reading a file that comes from outside the program (a recording, a sysfs
// attribute): regular files only, opened without blocking so that a FIFO or
// a device node named by mistake never hangs the reader, and never more than
// a given number of bytes, however large the file is or grows while it is
// read. Messages name the file.
class BoundedFileReader {
 public:
  BoundedFileReader() = default;
  ~BoundedFileReader();
  BoundedFileReader(const BoundedFileReader&) = delete;
  BoundedFileReader& operator=(const BoundedFileReader&) = delete;

  bool Open(const std::string& path, uint64_t maxBytes, std::string* error);
  // Up to size bytes into buffer: the count read, 0 at the end, -1 on an
  // error (the file grew beyond the bound among them).
  long Read(char* buffer, std::size_t size, std::string* error);

 private:
  int m_fd = -1;
  uint64_t m_maxBytes = 0;
  uint64_t m_total = 0;
  std::string m_path;
};

// The whole file, at most maxBytes.
std::optional<std::string> ReadBoundedFile(const std::string& path, uint64_t maxBytes, std::string* error);
