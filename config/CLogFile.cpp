#include "config/CLogFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "config/SettingsFolders.h"
#include "config/TextConversions.h"

namespace {

constexpr std::size_t kLogsKept = 20;

// Creates every missing folder along the path; whether it is a folder now.
bool CreateFolderChain(const std::string& folder) {
  if (folder.empty()) {
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return std::filesystem::is_directory(folder, error);
}

bool MakeWritableFolder(const std::string& folder) {
  return CreateFolderChain(folder) && access(folder.c_str(), W_OK | X_OK) == 0;
}

bool HasTxtExtension(std::string_view name) {
  constexpr std::string_view kExtension = ".txt";
  if (name.size() < kExtension.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // the rest of the line is lost
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

CLogFile::CLogFile() : m_environment(SystemEnvironment()) {}

CLogFile::~CLogFile() {
  MutexLock lock(m_mutex);
  CloseFile();
}

CLogFile& CLogFile::Instance() {
  static CLogFile instance;
  return instance;
}

std::chrono::system_clock::time_point CLogFile::Now() const {
  return m_environment.now ? m_environment.now() : std::chrono::system_clock::now();
}

void CLogFile::CloseFile() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

CLogFile::Environment CLogFile::SystemEnvironment() {
  const StationFolders folders = SystemStationFolders();
  return Environment{GetExecutablePath(),
                     folders.besideExecutable ? folders.fallbackLogFolder : folders.logFolder,
                     [] { return std::chrono::system_clock::now(); },
                     folders.settings.userConfigFolder,
                     folders.settings.systemConfigFolder,
                     folders.besideExecutable};
}

void CLogFile::ResetForTesting(Environment environment) {
  CLogFile& self = Instance();
  MutexLock lock(self.m_mutex);
  self.CloseFile();
  self.m_environment = std::move(environment);
}

std::string CLogFile::TimeStamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto shifted = floor<seconds>(time) + hours(8);
  const auto day = floor<days>(shifted);
  const year_month_day date{day};
  const hh_mm_ss clock{shifted - day};
  char text[64];
  std::snprintf(text, sizeof(text), "%d-%02d-%02d-%02d-%02d-%02d", static_cast<int>(date.year()),
                static_cast<int>(static_cast<unsigned>(date.month())),
                static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return text;
}

bool CLogFile::Open(const std::string& path, bool useDefaultLocation, bool force) {
  CLogFile& self = Instance();
  MutexLock lock(self.m_mutex);
  const Environment environment = self.m_environment;  // a copy: read under the lock
  const std::string& program = environment.executablePath;
  const std::string programFolder = ParentFolder(program);
  const bool enabled =
      !program.empty() &&
      FindSettingsFile("LogConfig.txt", {programFolder, environment.userConfigFolder, environment.systemConfigFolder})
          .has_value();
  if (!enabled && !force) {
    return false;
  }
  if (self.m_fd >= 0) {
    return true;
  }
  std::string filePath;
  if (useDefaultLocation) {
    std::string folder = programFolder + "/Log";
    if (program.empty() || !environment.logBesideExecutable || !MakeWritableFolder(folder)) {
      folder = environment.fallbackLogFolder;
      if (folder.empty() || !MakeWritableFolder(folder)) {
        return false;
      }
    }
    // The program's whole file name: on this system it has no extension to cut.
    const std::string programName = program.substr(program.rfind('/') + 1);
    filePath = folder + "/" + programName + TimeStamp(self.Now()) + ".txt";
  } else {
    filePath = path;
    CreateFolderChain(ParentFolder(path));
  }
  PurgeOldLogs(ParentFolder(filePath));
  self.m_fd = open(filePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return self.m_fd >= 0;
}

bool CLogFile::Write(std::u16string_view text) {
  CLogFile& self = Instance();
  MutexLock lock(self.m_mutex);
  if (self.m_fd < 0) {
    return false;
  }
  try {
    // The time is read under the lock, so the file's lines are in time order.
    const std::string stamp = TimeStamp(self.Now());
    std::u16string line(stamp.begin(), stamp.end());
    line += u':';
    line += text.substr(0, text.find(u'\0'));
    line += u"\r\n";
    WriteAll(self.m_fd, WideToAnsi(line));
    // Flushed to the disk, so that the line survives a crash of the machine.
    fdatasync(self.m_fd);
  } catch (const std::exception&) {
    // Out of memory: the line is lost, as with a failed write.
  }
  return true;
}

void CLogFile::PurgeOldLogs(const std::string& folder) {
  if (folder.empty()) {
    return;
  }
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return;
  }
  const int folderFd = dirfd(directory);
  std::vector<std::string> logs;
  while (const dirent* entry = readdir(directory)) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW: a link is looked at, not what it points to.
    if (HasTxtExtension(entry->d_name) && fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      logs.emplace_back(entry->d_name);
    }
  }
  if (logs.size() > kLogsKept) {
    std::sort(logs.begin(), logs.end());
    // unlinkat without AT_REMOVEDIR removes a name only, never a folder, and a
    // link that replaced a log in the meantime is removed itself, not its target.
    std::for_each(logs.begin(), logs.end() - kLogsKept,
                  [folderFd](const std::string& name) { unlinkat(folderFd, name.c_str(), 0); });
  }
  closedir(directory);
}
