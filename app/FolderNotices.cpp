/*
 * Passes a folder's first failure to the error output and the message box, queueing it while no
 * box is set.
 */
#include "app/FolderNotices.h"

#include <cstdio>
#include <utility>

FolderNotices::FolderNotices(Sink errorOutput) : m_errorOutput(std::move(errorOutput)) {}

bool FolderNotices::Note(const std::string& folder, const std::string& purpose) {
  const std::string message = "cannot make or write the folder " + (folder.empty() ? "(unknown)" : folder) + " for " +
                              purpose + "; going on without it";
  Sink box;
  {
    MutexLock lock(m_mutex);
    if (!m_told.insert(folder).second) {
      return false;
    }
    // Decided under the lock that SetMessageBox also takes to swap the queue, so a message told
    // meanwhile goes to the box or the queue, never both.
    if (m_box) {
      box = m_box;
    } else {
      m_pending.push_back(message);
    }
  }
  if (m_errorOutput) {
    m_errorOutput(message);
  }
  if (box) {
    box(message);
  }
  return true;
}

void FolderNotices::SetMessageBox(const Sink& box) {
  std::vector<std::string> pending;
  {
    MutexLock lock(m_mutex);
    m_box = box;
    // Emptying the queue keeps a later SetMessageBox from showing these again.
    pending.swap(m_pending);
  }
  if (box) {
    for (const std::string& message : pending) {
      box(message);
    }
  }
}

FolderNotices& FolderNotices::Process() {
  static FolderNotices notices(
      [](const std::string& message) { std::fprintf(stderr, "ostrelix: %s\n", message.c_str()); });
  return notices;
}
