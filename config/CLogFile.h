#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "system/ThreadSafety.h"

// The program's diagnostic log: one per process, off unless a regular file
// LogConfig.txt is found where settings files are (beside the executable,
// in the user's config folder or in the station's; its contents are never
// read).
//
// Each start writes to the file <Log folder>/<program file name><time>.txt,
// e.g. Log/ostrelix2024-03-06-02-04-09.txt, after deleting all but the 20
// .txt files of that folder that sort last. The file is appended to: a second
// start within the same second adds its lines after the first one's. The Log
// folder is the one beside the executable when it is (or can be made) a real
// folder that can be written (a symbolic link named Log is not followed) and
// the program is not an installed one (SettingsFolders.h), else Log in the
// user's state folder (~/.local/state/ostrelix/Log). Every line is the time, a
// colon, the text and "\r\n", in the locale's character set. A failed write
// or flush is told once on standard error (CheckedWriter).
//
// Times, in file names and lines, are UTC moved forward by 8 hours
// ("%d-%02d-%02d-%02d-%02d-%02d"); names of one program therefore sort in
// time order.
class CheckedWriter;

class CLogFile final {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // What the log needs to know of the system. The program uses
  // SystemEnvironment(); tests put the executable in a folder of their own and
  // set the clock by hand.
  struct Environment {
    std::string executablePath;     // the program file; LogConfig.txt and Log sit beside it
    std::string fallbackLogFolder;  // used when Log beside the executable cannot be written
    Clock now;
    // Where else LogConfig.txt is looked for, after the executable's folder.
    std::string userConfigFolder{};
    std::string systemConfigFolder{};
    // False for an installed program: its Log never goes beside it.
    bool logBesideExecutable = true;
  };

  // Opens the log. Logging must be enabled by LogConfig.txt, unless force is
  // set. With useDefaultLocation the file is made in the Log folder as above
  // (beside the executable, else the fallback folder; false when neither can
  // be made and written)
  // and path is not used; otherwise path names the file, and its folder is
  // created when missing. Old .txt files in the file's folder are purged
  // first (when that folder is a real one, not a link); an existing file of
  // the same name is appended to. Returns whether
  // a log is open afterwards; a second call keeps the log that is open.
  // Called once at start-up, before any thread writes.
  static bool Open(const std::string& path, bool useDefaultLocation, bool force);

  // Appends one line and flushes it to disk. Returns false, dropping the
  // text, when no log is open; a failed write loses the line and still
  // returns true. The text ends at its first zero character. Any thread may
  // write; lines never mix.
  static bool Write(std::u16string_view text);

  // Deletes every regular *.txt file directly in folder but the 20 whose
  // names sort last (byte order; ".txt" in any letter case). Symbolic links,
  // folders and other entries are neither counted nor followed nor deleted.
  // Does nothing when folder is not a directory, or is a symbolic link (to a
  // folder or not); deletion failures are ignored.
  static void PurgeOldLogs(const std::string& folder);

  // "2024-01-01-07-30-00" for 23:30:00 UTC on 31 December 2023.
  static std::string TimeStamp(std::chrono::system_clock::time_point time);

  static Environment SystemEnvironment();

  // For tests: closes the log if it is open and uses environment from then
  // on. Must not run while another thread writes.
  static void ResetForTesting(Environment environment);

  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

 private:
  CLogFile();
  static CLogFile& Instance();
  void CloseFile() REQUIRES(m_mutex);
  static void PurgeOldLogsIn(int folderFd);
  // The environment's clock, or the system's.
  std::chrono::system_clock::time_point Now() const REQUIRES(m_mutex);

  Mutex m_mutex;  // guards everything below, and one line's write and flush
  std::unique_ptr<CheckedWriter> m_writer GUARDED_BY(m_mutex);  // the open log, or none
  Environment m_environment GUARDED_BY(m_mutex);
};
