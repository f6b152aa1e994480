/*
 * Gives each recording a new file in one folder and keeps that folder within its byte limit.
 * OpenRecording makes the folder, prunes old recordings so that a file of the largest size still
 * fits, then builds a name and tries to create it, numbering the name while it is taken. What
 * counts as a recording is decided by the name first, so MakeRecordingFileName and
 * IsRecordingFileName must change together. No sizes are cached: Prune and RecordingBytes read the
 * folder again on each call.
 */
#include "record/RecordingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "system/ErrnoText.h"

namespace {

constexpr std::string_view kSuffix = ".hid";
constexpr std::size_t kMaxPart = 32;

// An underscore becomes '-' too, so in a finished name '_' only separates the parts: "SN_00/42"
// gives "SN-00-42".
std::string Part(std::string_view text) {
  std::string out(text.substr(0, kMaxPart));
  for (char& c : out) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) c = '-';
  }
  return out;
}

std::string Part(std::u16string_view text) {
  std::string narrow;
  // Works on UTF-16 units, so a character stored as a surrogate pair becomes two '-'.
  for (const char16_t c : text.substr(0, kMaxPart)) {
    narrow.push_back(c < 0x80 ? static_cast<char>(c) : '-');
  }
  return Part(std::string_view(narrow));
}

struct Entry {
  std::string name;
  uint64_t bytes = 0;
  struct timespec modified {};
};

std::vector<Entry> Recordings(const std::string& folder) {
  std::vector<Entry> out;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty list as one without recordings.
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!IsRecordingFileName(name)) continue;
    struct stat st {};
    // The link itself is examined, not what it points to, so a symbolic link is no regular file
    // here and is skipped, as is a file that vanished since readdir returned it.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({name, static_cast<uint64_t>(st.st_size), st.st_mtim});
  }
  ::closedir(dir);
  return out;
}

}  // namespace

RecordingLimits RecordingLimits::FromMegabytes(int64_t fileMB, int64_t folderMB) {
  RecordingLimits limits;
  // Capped before the multiplication, so a huge figure cannot overflow: 100 gives 64 MiB.
  if (fileMB > 0) limits.maxFileBytes = static_cast<uint64_t>(std::min<int64_t>(fileMB, 64)) * kMiB;
  if (folderMB > 0) limits.maxFolderBytes = static_cast<uint64_t>(std::min<int64_t>(folderMB, 1 << 24)) * kMiB;
  // OpenRecording subtracts the file limit from the folder limit in unsigned arithmetic, which
  // would wrap if the folder's were smaller. With 64 and 10 MB asked for, both become 64 MiB.
  limits.maxFolderBytes = std::max(limits.maxFolderBytes, limits.maxFileBytes);
  return limits;
}

std::string MakeRecordingFileName(const RecordingFileName& name) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(name.started);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  // For a year of four digits the stamp is 20 characters, which puts 'Z' at index 19 and the '_'
  // added next at 20, where IsRecordingFileName looks for them.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);
  std::string out = std::string(stamp) + "_" + (name.rdCode.empty() ? "unknown" : Part(name.rdCode));
  if (!name.serial.empty()) out += "_" + Part(std::string_view(name.serial));
  return out + std::string(kSuffix);
}

// The length is tested before the fixed indexes are read; the shortest name accepted has 25
// characters.
bool IsRecordingFileName(const std::string& name) {
  // "YYYY-MM-DDTHH-MM-SSZ_" then the rest, ending in ".hid".
  if (name.size() < 21 + kSuffix.size() || !name.ends_with(kSuffix) || name[20] != '_' || name[19] != 'Z' ||
      name[10] != 'T') {
    return false;
  }
  for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return name.find('/') == std::string::npos;
}

uint64_t RecordingFolder::RecordingBytes() const {
  uint64_t total = 0;
  for (const Entry& e : Recordings(m_folder)) total += e.bytes;
  return total;
}

bool RecordingFolder::Prune(uint64_t keep, RecordingFault* fault) {
  std::vector<Entry> entries = Recordings(m_folder);
  // Oldest first. The name settles equal times, so the order does not depend on how readdir listed
  // the files.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.name < b.name;
  });
  uint64_t total = 0;
  for (const Entry& e : entries) total += e.bytes;
  // With files of 30, 20 and 10 MiB, oldest first, and a keep of 35 MiB, the total of 60 drops to
  // 30 after one removal and the loop stops.
  for (const Entry& e : entries) {
    if (total <= keep) break;
    const std::string path = m_folder + "/" + e.name;
    if (::unlink(path.c_str()) != 0) {
      // Saved at once, since building the message may change errno.
      const int code = errno;
      *fault = {"cannot remove the old recording " + path + ": " + ErrnoText(code), code};
      return false;
    }
    total -= e.bytes;
  }
  if (total > keep) {
    *fault = {"the recordings in " + m_folder + " exceed their limit", EFBIG};
    return false;
  }
  return true;
}

std::unique_ptr<IRecordingSink> RecordingFolder::OpenRecording(const RecordingFileName& name, RecordingFault* fault) {
  std::string why;
  int code = 0;
  if (!TargetFile::MakePrivateFolder(m_folder, &why, &code)) {
    *fault = {why, code};
    return nullptr;
  }
  // With the default limits this leaves at most 1024 - 32 = 992 MiB of older recordings.
  if (!Prune(m_limits.maxFolderBytes - m_limits.maxFileBytes, fault)) return nullptr;
  const std::string base = MakeRecordingFileName(name);
  const std::string stem = base.substr(0, base.size() - kSuffix.size());
  // Recordings that start in the same second with the same code and serial ask for the same name.
  // The second becomes "...-2.hid", which still counts as a recording.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string file =
        m_folder + "/" + (attempt == 1 ? base : stem + "-" + std::to_string(attempt) + std::string(kSuffix));
    if (auto sink = PosixFileSink::Create(file, TargetFile::Mode::CreateNew, &why, &code)) return sink;
    // Only a taken name is worth another attempt; another fault ends the search.
    if (code != EEXIST) {
      fault->message = "cannot create ";
      fault->message.append(file).append(": ").append(why);
      fault->code = code;
      return nullptr;
    }
  }
  *fault = {"cannot create a new recording in " + m_folder + ": the names are taken", EEXIST};
  return nullptr;
}
