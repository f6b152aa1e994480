#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

// The one rule for every file the program writes: recordings, the probe's
// --record, exports, screenshots, traces, the results' fallback file, logs.
//
// - Only regular files are written, emptied or replaced. A symbolic link
//   (wherever it points), a device (/dev/null), a FIFO, a socket or a folder
//   at the target is refused with a reason that says what is there, and is
//   left untouched: it is never opened, unlinked, truncated or renamed over.
//   In place (Truncate, Append) a file with more than one name (hard links)
//   is refused too, since the other name would change with it; an existing
//   file without write permission is refused in every mode.
// - Each writer says how its file comes into place (Mode): a file that a half
//   copy would misrepresent is written beside its target and renamed over it
//   when whole.
// - New files get their permissions whatever the umask (Access). Folders for
//   private files: MakePrivateFolder.
//
// Standard output ("-") is no target here: the writers that allow it take it
// before they come to this rule.
//
// Not thread-safe: one owner at a time.
class TargetFile {
 public:
  enum class Mode {
    // Written under a short temporary name beside the target
    // (".ostrelix-XXXXXX", so a target name as long as the file system allows
    // still works) and renamed over it by Commit: a half file never carries
    // the target's name, and a failure leaves what was there as it was.
    // Exports, screenshots, the probe's recording.
    Replace,
    // Emptied and written in place, so it can be read while it grows: the
    // trace.
    Truncate,
    // Added to in place: logs, the fallback file.
    Append,
    // A name that is not taken yet (error() is EEXIST when it is): the files
    // of the recordings folder.
    CreateNew,
  };
  enum class Access {
    // 0600 whatever the umask, also for an existing file of this account
    // written in place: what holds serial numbers, station and account names
    // (recordings, logs, the fallback file).
    Private,
    // 0644 less the umask, as the user's own tools make files: a file the
    // user names (exports, screenshots, traces). An existing file keeps its
    // permissions when written in place.
    Shared,
  };

  TargetFile() = default;
  ~TargetFile();  // Abandon() unless committed
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Why path cannot be written in mode ("it is a symbolic link", "its folder
  // /x: No such file or directory", ...): empty when it can. Nothing is
  // created or opened: a check made before a run starts.
  static std::string WhyNot(const std::string& path, Mode mode);

  // Opens the file to write. False with the reason in *why (as WhyNot says
  // it, or the system's) and error() set; nothing is left behind then.
  bool Open(const std::string& path, Mode mode, Access access, std::string* why);
  // The same for name inside an open folder (the caller keeps folderFd; a
  // copy is held until the end). path names the file in messages.
  bool OpenIn(int folderFd, const std::string& name, const std::string& path, Mode mode, Access access,
              std::string* why);

  // Finishes the file. Replace: durable makes the bytes and the new name
  // survive a crash of the machine (fdatasync, then the folder); the target
  // is looked at once more and the file renamed over it. The other modes
  // close the file (durable: after an fdatasync). False with the reason; a
  // Replace that fails is abandoned.
  bool Commit(bool durable, std::string* why);
  // Gives up the file: closes it and removes what this object made (the
  // temporary of a Replace; the file of a CreateNew while its name still
  // leads to it), never what was there before.
  void Abandon();

  bool isOpen() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // The target, as given.
  const std::string& path() const { return m_path; }
  Mode mode() const { return m_mode; }
  // The errno value of the last failure (0: none).
  int error() const { return m_error; }

  // Makes folder and its missing parents for private files: the folders it
  // makes are 0700 whatever the umask, and the folder itself, when it belongs
  // to this account, is set to 0700 if others could reach it (whoever made
  // it first); a folder of another account is left as it is. False with the
  // reason (and an errno value in *error, when given) when it is not a
  // folder afterwards.
  static bool MakePrivateFolder(const std::string& folder, std::string* why, int* error = nullptr);
  // The same for an open folder: set to 0700 when it is this account's.
  static void MakeFolderPrivate(int folderFd);

  // The process's umask, read without changing it (umask() would change it
  // for every thread for a moment); 022 when it cannot be read.
  static mode_t CurrentUmask();

 private:
  bool Start(const std::string& path, Mode mode, Access access, std::string* why);
  bool Refuse(int error, const std::string& reason, std::string* why);
  void CloseFolder();

  std::string m_path;
  std::string m_name;         // relative to m_folderFd (the whole path with AT_FDCWD)
  std::string m_temporary;    // Replace: the name written, relative to m_folderFd
  int m_folderFd = AT_FDCWD;  // or a descriptor of our own
  int m_fd = -1;
  Mode m_mode = Mode::Replace;
  int m_error = 0;
  dev_t m_device = 0;  // the file made (CreateNew), for Abandon
  ino_t m_inode = 0;
};
