#pragma once

#include <string>

#include "config/TargetFile.h"

// The file an export writes, under the rule for every file the program
// writes (config/TargetFile.h, Mode::Replace): filled under a short temporary
// name beside the target and renamed over it when complete, so a failed
// export never leaves half a file under the name asked for, and a target name
// as long as the file system allows still works. Only a regular file is ever
// replaced: a symbolic link, a folder, a device, a FIFO or a socket at the
// target is refused and left as it was. A regular file replaced keeps its
// permissions; a new one gets 0644 less the umask.
//
// The buffer is written out whenever it passes 1 MiB. An export is a copy
// that can be made again, so it is not forced to the disk (that would double
// its time).
class ExportFile {
 public:
  explicit ExportFile(const std::string& path);
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  bool ok() const { return m_error.empty(); }
  // What went wrong, naming the file: "cannot write the export out.csv: it is a symbolic link".
  const std::string& error() const { return m_error; }

  std::string& buffer() { return m_buffer; }
  void FlushIfFull();
  // Writes what is left and gives the file its name.
  void Finish();

  // Why `path` cannot be an export's target, as error() says it; empty when
  // it can. Nothing is created.
  static std::string WhyNotTarget(const std::string& path);

 private:
  void Flush();
  void Fail(const std::string& why);

  std::string m_path;
  TargetFile m_file;  // abandoned (the temporary removed) unless finished
  std::string m_buffer;
  std::string m_error;
};
