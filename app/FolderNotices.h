#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "system/ThreadSafety.h"

// Folders the program cannot make or write into (the log's, the data
// folder): each is told once per run, on standard error at once and in a
// message box as soon as the window can show one. The program goes on
// without the file it wanted to write there. Any thread may call Note; the
// sinks are called without the lock held.
class FolderNotices {
 public:
  using Sink = std::function<void(const std::string&)>;

  // errorOutput receives each message at once (the program's: standard error).
  explicit FolderNotices(Sink errorOutput);

  // Tells that folder, wanted for purpose ("the log", "results"), cannot be
  // made or written: "cannot make or write the folder F for P; going on
  // without it". Returns false, telling nothing, when that folder was told
  // already (for whatever purpose).
  bool Note(const std::string& folder, const std::string& purpose);

  // From now on messages also go to box; those told before are given to it
  // at once, in order.
  void SetMessageBox(const Sink& box);

  // The program's notices, writing to standard error.
  static FolderNotices& Process();

 private:
  Sink m_errorOutput;
  Mutex m_mutex;
  std::set<std::string> m_told GUARDED_BY(m_mutex);
  std::vector<std::string> m_pending GUARDED_BY(m_mutex);  // for the message box, until it is set
  Sink m_box GUARDED_BY(m_mutex);
};
