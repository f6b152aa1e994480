#pragma once

#include <sys/types.h>

#include <string>

// The file an export writes: filled under a short temporary name in the
// target's folder and renamed over the target when complete, so a failed
// export never leaves half a file under the name asked for, and a target name
// as long as the file system allows still works (the temporary name does not
// grow with it).
//
// Only a regular file is ever replaced (keeping its permissions): a symbolic
// link, a folder, a device, a FIFO or a socket at the target is refused, with
// nothing written. The target is checked when the file is made and again just
// before the rename.
//
// The buffer is written out whenever it passes 1 MiB. An export is a copy
// that can be made again, so it is not forced to the disk (that would double
// its time).
class ExportFile {
 public:
  explicit ExportFile(std::string path);
  ~ExportFile();  // removes the temporary file unless finished
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  bool ok() const { return m_error.empty(); }
  // What went wrong, naming the file: "out.csv: cannot be written: ...".
  const std::string& error() const { return m_error; }

  std::string& buffer() { return m_buffer; }
  void FlushIfFull();
  // Writes what is left and gives the file its name.
  void Finish();

  // Why `path` cannot be an export's target; empty when it can (nothing
  // there, or a regular file).
  static std::string WhyNotTarget(const std::string& path);

 private:
  void Flush();
  void Fail(const std::string& why);

  std::string m_path;
  std::string m_temporary;
  std::string m_buffer;
  std::string m_error;
  int m_fd = -1;  // the temporary file's, until it is closed to be renamed
};
