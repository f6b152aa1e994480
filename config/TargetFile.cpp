#include "config/TargetFile.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "system/ErrnoText.h"

namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kSharedFile = 0644;
constexpr mode_t kOthersBits = 077;
constexpr int kTemporaryTries = 100;
constexpr std::size_t kTemporaryRandom = 6;

std::string SystemReason(int error) {
  return ErrnoText(error);
}

// The folder of a path as written ("." when it names none).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What is at a name that is not a regular file, in words; empty for a
// regular file.
std::string KindOf(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISLNK(mode)) return "it is a symbolic link";
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

bool InPlace(TargetFile::Mode mode) {
  return mode == TargetFile::Mode::Truncate || mode == TargetFile::Mode::Append;
}

// Why what is at a name refuses it in mode (empty: it does not), with the
// errno value that goes with it.
std::string WhyNotExisting(const struct stat& status, TargetFile::Mode mode, int* error) {
  if (mode == TargetFile::Mode::CreateNew) {
    *error = EEXIST;
    const std::string kind = KindOf(status.st_mode);
    return kind.empty() ? "it exists" : kind;
  }
  if (std::string kind = KindOf(status.st_mode); !kind.empty()) {
    *error = S_ISLNK(status.st_mode) ? ELOOP : S_ISDIR(status.st_mode) ? EISDIR : EPERM;
    return kind;
  }
  if (InPlace(mode) && status.st_nlink > 1) {
    *error = EMLINK;
    return "it has " + std::to_string(status.st_nlink) + " names (hard links)";
  }
  return {};
}

// Whether the folder can take a new name: empty when it can.
std::string WhyNotFolder(int folderFd, const std::string& folderText, int* error) {
  if (folderFd != AT_FDCWD) {
    if (faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      *error = errno;
      return "its folder " + folderText + ": " + SystemReason(errno);
    }
    return {};
  }
  struct stat status {};
  if (stat(folderText.c_str(), &status) != 0) {
    *error = errno;
    return "its folder " + folderText + ": " + SystemReason(errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    *error = ENOTDIR;
    return "its folder " + folderText + " is not a folder";
  }
  if (faccessat(AT_FDCWD, folderText.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    *error = errno;
    return "its folder " + folderText + ": " + SystemReason(errno);
  }
  return {};
}

// WhyNot below a folder (AT_FDCWD: name is the path).
std::string WhyNotAt(int folderFd, const std::string& name, const std::string& folderText, TargetFile::Mode mode,
                     int* error) {
  if (name.empty()) {
    *error = ENOENT;
    return "no file name";
  }
  struct stat status {};
  if (fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (std::string why = WhyNotExisting(status, mode, error); !why.empty()) return why;
    if (faccessat(folderFd, name.c_str(), W_OK, AT_EACCESS) != 0) {
      *error = errno;
      return SystemReason(errno);
    }
    return mode == TargetFile::Mode::Replace ? WhyNotFolder(folderFd, folderText, error) : std::string();
  }
  if (errno != ENOENT) {
    *error = errno;
    return SystemReason(errno);
  }
  return WhyNotFolder(folderFd, folderText, error);
}

// Six letters or digits, from the system's random source (a counter and the
// clock when that fails), for a temporary name nobody guesses.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  unsigned char bytes[kTemporaryRandom] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t mix = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull ^
                   static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (static_cast<uint64_t>(getpid()) << 32);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = (mix >> 8) | (mix << 56);
    }
  }
  std::string out;
  for (const unsigned char b : bytes) out.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return out;
}

}  // namespace

TargetFile::~TargetFile() {
  Abandon();
}

std::string TargetFile::WhyNot(const std::string& path, Mode mode) {
  int error = 0;
  return WhyNotAt(AT_FDCWD, path, FolderOf(path), mode, &error);
}

bool TargetFile::Open(const std::string& path, Mode mode, Access access, std::string* why) {
  Abandon();
  m_name = path;
  return Start(path, mode, access, why);
}

bool TargetFile::OpenIn(int folderFd, const std::string& name, const std::string& path, Mode mode, Access access,
                        std::string* why) {
  Abandon();
  if (name.empty() || name.find('/') != std::string::npos) {
    return Refuse(EINVAL, "not a file name: " + name, why);
  }
  m_folderFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (m_folderFd < 0) {
    m_folderFd = AT_FDCWD;
    return Refuse(errno, "its folder: " + SystemReason(errno), why);
  }
  m_name = name;
  return Start(path, mode, access, why);
}

bool TargetFile::Refuse(int error, const std::string& reason, std::string* why) {
  Abandon();
  m_error = error;
  if (why != nullptr) *why = reason;
  return false;
}

bool TargetFile::Start(const std::string& path, Mode mode, Access access, std::string* why) {
  m_path = path;
  m_mode = mode;
  m_error = 0;
  const mode_t permissions = access == Access::Private ? kPrivateFile : (kSharedFile & ~CurrentUmask());
  const std::string folderText = FolderOf(m_folderFd == AT_FDCWD ? m_name : path);
  // A new name is learnt from open's EEXIST: one look, no window between.
  if (mode != Mode::CreateNew) {
    int error = 0;
    if (std::string reason = WhyNotAt(m_folderFd, m_name, folderText, mode, &error); !reason.empty()) {
      return Refuse(error, reason, why);
    }
  }
  constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case Mode::Replace: {
      const std::size_t slash = m_folderFd == AT_FDCWD ? m_name.rfind('/') : std::string::npos;
      const std::string prefix = slash == std::string::npos ? std::string() : m_name.substr(0, slash + 1);
      for (int attempt = 0; attempt < kTemporaryTries && m_fd < 0; ++attempt) {
        std::string candidate = prefix + ".ostrelix-" + RandomSuffix();
        m_fd = openat(m_folderFd, candidate.c_str(), kNew, kPrivateFile);
        if (m_fd >= 0) {
          m_temporary = std::move(candidate);
        } else if (errno != EEXIST) {
          const int error = errno;
          return Refuse(error, "its folder " + folderText + ": " + SystemReason(error), why);
        }
      }
      if (m_fd < 0) return Refuse(EEXIST, "no free temporary name in its folder " + folderText, why);
      // Its final permissions from the start; the temporary is 0600 until now.
      fchmod(m_fd, permissions);
      return true;
    }
    case Mode::CreateNew: {
      m_fd = openat(m_folderFd, m_name.c_str(), kNew, permissions);
      if (m_fd < 0) {
        int error = errno;
        struct stat status {};
        if (error == EEXIST && fstatat(m_folderFd, m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
          return Refuse(EEXIST, WhyNotExisting(status, mode, &error), why);
        }
        return Refuse(error, error == EEXIST ? "it exists" : SystemReason(error), why);
      }
      struct stat status {};
      if (fstat(m_fd, &status) != 0) {
        const int error = errno;
        return Refuse(error, SystemReason(error), why);
      }
      m_device = status.st_dev;
      m_inode = status.st_ino;
      fchmod(m_fd, permissions);  // exactly, whatever the umask
      return true;
    }
    case Mode::Truncate:
    case Mode::Append: {
      // Without blocking: a FIFO put there since the look above must not
      // hang the open; what was opened is looked at again below.
      const int flags =
          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (mode == Mode::Append ? O_APPEND : 0);
      m_fd = openat(m_folderFd, m_name.c_str(), flags, permissions);
      if (m_fd < 0) {
        const int error = errno;
        return Refuse(error, error == ELOOP ? "it is a symbolic link" : SystemReason(error), why);
      }
      struct stat status {};
      if (fstat(m_fd, &status) != 0) {
        const int error = errno;
        return Refuse(error, SystemReason(error), why);
      }
      int error = 0;
      if (std::string reason = WhyNotExisting(status, mode, &error); !reason.empty()) {
        return Refuse(error, reason, why);
      }
      fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
      if (mode == Mode::Truncate && ftruncate(m_fd, 0) != 0) {
        error = errno;
        return Refuse(error, SystemReason(error), why);
      }
      if (access == Access::Private && status.st_uid == geteuid() && (status.st_mode & 07777) != kPrivateFile) {
        fchmod(m_fd, kPrivateFile);
      }
      return true;
    }
  }
  return Refuse(EINVAL, "unknown mode", why);
}

bool TargetFile::Commit(bool durable, std::string* why) {
  if (m_fd < 0) return Refuse(EBADF, SystemReason(EBADF), why);
  // Written in place or made new: what is there stays, whatever fails now.
  if (m_mode != Mode::Replace) m_inode = 0;
  if (durable && fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int error = errno;
    return Refuse(error, SystemReason(error), why);
  }
  const int fd = m_fd;
  m_fd = -1;
  // close(2) is not retried on EINTR: on Linux the descriptor is gone anyway.
  // Some file systems report a lost write only here.
  if (close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    return Refuse(error, SystemReason(error), why);
  }
  if (m_mode == Mode::Replace) {
    // The target once more: what came there since Open is not replaced either.
    struct stat status {};
    if (fstatat(m_folderFd, m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      int error = 0;
      if (std::string reason = WhyNotExisting(status, m_mode, &error); !reason.empty()) {
        return Refuse(error, reason, why);
      }
    }
    if (renameat(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str()) != 0) {
      const int error = errno;
      return Refuse(error, SystemReason(error), why);
    }
    m_temporary.clear();
    if (durable) {
      // The new name itself survives a crash only once its folder is synced.
      const int folder =
          m_folderFd == AT_FDCWD ? open(FolderOf(m_name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : m_folderFd;
      if (folder >= 0) {
        fsync(folder);
        if (folder != m_folderFd) close(folder);
      }
    }
  }
  m_inode = 0;  // committed: ours no more to remove
  CloseFolder();
  return true;
}

void TargetFile::Abandon() {
  if (m_mode == Mode::CreateNew && m_inode != 0) {
    // Removed only while the name still leads to the file made (looked at
    // while it is open, so its inode cannot be another's yet).
    struct stat status {};
    if (fstatat(m_folderFd, m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == m_device &&
        status.st_ino == m_inode) {
      unlinkat(m_folderFd, m_name.c_str(), 0);
    }
    m_inode = 0;
  }
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  if (!m_temporary.empty()) {
    unlinkat(m_folderFd, m_temporary.c_str(), 0);
    m_temporary.clear();
  }
  CloseFolder();
}

void TargetFile::CloseFolder() {
  if (m_folderFd != AT_FDCWD) {
    close(m_folderFd);
    m_folderFd = AT_FDCWD;
  }
}

bool TargetFile::MakePrivateFolder(const std::string& folder, std::string* why, int* error) {
  const auto fail = [why, error](int code, const std::string& reason) {
    if (why != nullptr) *why = reason;
    if (error != nullptr) *error = code;
    return false;
  };
  if (folder.empty()) return fail(ENOENT, "no folder name");
  // Each missing folder along the path: 0700, whatever the umask.
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = folder.find('/', at + 1);
    const std::string prefix = folder.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) == 0) {
      chmod(prefix.c_str(), 0700);
    } else if (errno != EEXIST) {
      const int code = errno;
      return fail(code, "cannot make the folder " + prefix + ": " + SystemReason(code));
    }
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    return fail(code, code == ENOTDIR ? folder + " is not a folder"
                                      : "cannot open the folder " + folder + ": " + SystemReason(code));
  }
  MakeFolderPrivate(fd);
  close(fd);
  return true;
}

void TargetFile::MakeFolderPrivate(int folderFd) {
  struct stat status {};
  if (fstat(folderFd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
      (status.st_mode & kOthersBits) != 0) {
    fchmod(folderFd, status.st_mode & 07777 & ~kOthersBits);
  }
}

mode_t TargetFile::CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (status != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    std::fclose(status);
  }
  return static_cast<mode_t>(mask & 0777);
}
