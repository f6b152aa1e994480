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

#include "config/CheckedWriter.h"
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

// The folder itself, not what a link of that name points to: a descriptor,
// or -1 when it is missing, a link, or not a folder.
int OpenRealFolder(const std::string& folder) {
  return folder.empty() ? -1 : open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A log folder that is a real folder (created when missing) and writable:
// its descriptor, or -1. The logs name the station's units and accounts: the
// folder is 0700 whatever the umask, also when this account made it earlier
// with other permissions.
int OpenWritableLogFolder(const std::string& folder) {
  if (folder.empty()) {
    return -1;
  }
  CreateFolderChain(ParentFolder(folder));
  mkdir(folder.c_str(), 0700);  // fails harmlessly when it exists
  const int fd = OpenRealFolder(folder);
  if (fd >= 0 && faccessat(fd, ".", W_OK | X_OK, 0) != 0) {
    close(fd);
    return -1;
  }
  if (fd >= 0) {
    TargetFile::MakeFolderPrivate(fd);
  }
  return fd;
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
  m_writer.reset();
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
  if (self.m_writer) {
    return true;
  }
  std::string filePath;
  int folderFd = -1;
  if (useDefaultLocation) {
    // Only a real Log folder: a link named Log (to wherever) is not followed,
    // and the state folder is used instead, as for a file named Log.
    std::string folder = programFolder + "/Log";
    folderFd = program.empty() || !environment.logBesideExecutable ? -1 : OpenWritableLogFolder(folder);
    if (folderFd < 0) {
      folder = environment.fallbackLogFolder;
      folderFd = OpenWritableLogFolder(folder);
      if (folderFd < 0) {
        return false;
      }
    }
    // The program's whole file name: on this system it has no extension to cut.
    const std::string programName = program.substr(program.rfind('/') + 1);
    filePath = folder + "/" + programName + TimeStamp(self.Now()) + ".txt";
  } else {
    filePath = path;
    std::string ignored;  // the open below fails then, and says so
    TargetFile::MakePrivateFolder(ParentFolder(path), &ignored);
    folderFd = OpenRealFolder(ParentFolder(path));
  }
  if (folderFd >= 0) {
    PurgeOldLogsIn(folderFd);
  }
  // Appended to, never emptied: a second start within the same second (the
  // same name) adds its lines after the first one's.
  // Under the rule for the program's files: a regular file only, 0600.
  auto writer = std::make_unique<CheckedWriter>("the log " + filePath);
  const std::string name = filePath.substr(filePath.rfind('/') + 1);
  std::string why;
  const bool opened =
      useDefaultLocation
          ? writer->OpenIn(folderFd, name, filePath, TargetFile::Mode::Append, TargetFile::Access::Private, &why)
          : writer->Open(filePath, TargetFile::Mode::Append, TargetFile::Access::Private, &why);
  if (folderFd >= 0) {
    close(folderFd);
  }
  if (!opened) {
    return false;
  }
  self.m_writer = std::move(writer);
  return true;
}

bool CLogFile::Write(std::u16string_view text) {
  CLogFile& self = Instance();
  MutexLock lock(self.m_mutex);
  if (!self.m_writer) {
    return false;
  }
  try {
    // The time is read under the lock, so the file's lines are in time order.
    const std::string stamp = TimeStamp(self.Now());
    std::u16string line(stamp.begin(), stamp.end());
    line += u':';
    line += text.substr(0, text.find(u'\0'));
    line += u"\r\n";
    // One write per line: with O_APPEND, lines of two processes never mix.
    // Flushed to the disk, so that the line survives a crash of the machine.
    // A failure is told once (CheckedWriter); the line is lost.
    if (self.m_writer->Write(WideToAnsi(line))) {
      self.m_writer->Sync();
    }
  } catch (const std::exception&) {
    // Out of memory: the line is lost, as with a failed write.
  }
  return true;
}

void CLogFile::PurgeOldLogs(const std::string& folder) {
  const int fd = OpenRealFolder(folder);
  if (fd >= 0) {
    PurgeOldLogsIn(fd);
    close(fd);
  }
}

void CLogFile::PurgeOldLogsIn(int folder) {
  // The listing gets a descriptor of its own; names are deleted relative to
  // the folder that was opened, whatever happens to its path meanwhile.
  const int listFd = dup(folder);
  DIR* directory = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (directory == nullptr) {
    if (listFd >= 0) close(listFd);
    return;
  }
  const int folderFd = folder;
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
