#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/TargetFile.h"

// A file that the program writes (the trace, the log, a screenshot), opened
// under the rule for the program's files (TargetFile.h), with every write,
// flush and close checked.
//
// The first failure is told once, through the reporter, with the file's name
// and the system's reason; the writer then remembers it (failed()), later
// writes are still tried and not told again. The default reporter prints one
// line on standard error and marks the process (AnyFailed()), whose exit
// status then says that something was lost.
//
// Not thread-safe: the owner serialises its writes.
class CheckedWriter {
 public:
  using Reporter = std::function<void(const std::string& message)>;

  // name: the file as the message names it, e.g. "the trace trace.jsonl".
  explicit CheckedWriter(std::string name, Reporter reporter = StderrReporter());
  // Closes a descriptor it owns (checked, like Close); a file to be replaced
  // that was not closed is abandoned.
  ~CheckedWriter();
  CheckedWriter(const CheckedWriter&) = delete;
  CheckedWriter& operator=(const CheckedWriter&) = delete;

  // Opens path under the rule for the program's files (TargetFile.h). A
  // refusal or failure is not reported: the caller says what could not be
  // opened; *why says why.
  bool Open(const std::string& path, TargetFile::Mode mode, TargetFile::Access access, std::string* why);
  // The same for name inside an open folder; path names it in messages.
  bool OpenIn(int folderFd, const std::string& name, const std::string& path, TargetFile::Mode mode,
              TargetFile::Access access, std::string* why);
  // Writes to a descriptor opened elsewhere (standard output); owned: closed
  // with the writer.
  void Adopt(int fd, bool owned);

  // All the bytes, or a failure (reported once). Partial writes and EINTR are
  // continued.
  bool Write(std::string_view bytes);
  // The bytes to the disk (fdatasync). Descriptors that cannot be synced
  // (pipes, terminals, devices) count as done.
  bool Sync();
  // Closes a descriptor it owns; a failing close is a failure (some file
  // systems report a lost write only here). A file opened to be replaced
  // (TargetFile::Mode::Replace) is renamed over its target here when every
  // write went well, and abandoned (its target left as it was) when not.
  bool Close();

  bool isOpen() const { return m_fd >= 0; }
  bool failed() const { return m_failed; }
  int fd() const { return m_fd; }
  const std::string& name() const { return m_name; }

  // Prints "ostrelix: cannot write <name>: <reason>; what follows is lost"
  // on standard error and marks the process.
  static Reporter StderrReporter();
  // Whether a writer with the default reporter has failed in this process.
  static bool AnyFailed();

 private:
  void Fail(const char* operation, const std::string& reason);

  std::string m_name;
  Reporter m_reporter;
  TargetFile m_target;  // the file opened by Open or OpenIn
  int m_fd = -1;
  bool m_owned = false;      // a descriptor given to Adopt
  bool m_replacing = false;  // m_target replaces its file
  bool m_failed = false;
};
