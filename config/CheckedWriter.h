#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

// A file that the program writes (the trace, the log, and every later file of
// results or recordings), with every write, flush and close checked.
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
  ~CheckedWriter();  // closes a descriptor it owns (checked, like Close)
  CheckedWriter(const CheckedWriter&) = delete;
  CheckedWriter& operator=(const CheckedWriter&) = delete;

  // open(2) with these flags (O_CLOEXEC is added). A failure is not reported:
  // the caller says what could not be opened; errno tells why.
  bool Open(const std::string& path, int flags, mode_t mode = 0644);
  // openat(2) below a folder's descriptor, as Open.
  bool OpenAt(int folderFd, const std::string& name, int flags, mode_t mode = 0644);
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
  // systems report a lost write only here).
  bool Close();

  bool isOpen() const { return m_fd >= 0; }
  bool failed() const { return m_failed; }
  int fd() const { return m_fd; }
  const std::string& name() const { return m_name; }

  // Why a file could not be written at path, checked before anything is
  // written (so that a run does not find out only at its end): empty when
  // it can. Refuses a folder, a file without write permission, and a missing
  // file whose folder is missing or cannot be written; devices (/dev/null,
  // /dev/stdout) and pipes may be written. Nothing is created.
  static std::string WhyNotWritable(const std::string& path);

  // Prints "ostrelix: cannot write <name>: <reason>; what follows is lost"
  // on standard error and marks the process.
  static Reporter StderrReporter();
  // Whether a writer with the default reporter has failed in this process.
  static bool AnyFailed();

 private:
  void Fail(const char* operation, int error);

  std::string m_name;
  Reporter m_reporter;
  int m_fd = -1;
  bool m_owned = false;
  bool m_failed = false;
};
