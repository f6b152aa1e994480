#pragma once

// What may be found where the program is asked to write a file: the table of
// targets that the rule for the program's files (config/TargetFile.h) and
// every writer are tested over.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

enum class TargetKind {
  Missing,       // nothing: a new file
  LongName,      // nothing, under a name of 250 characters
  Regular,       // a regular file
  HardLinked,    // a regular file with a second name
  LinkToFile,    // a symbolic link to a regular file
  DanglingLink,  // a symbolic link to nothing
  Device,        // a character device (a copy of /dev/null)
  Fifo,
  Socket,
  Folder,  // a folder with a file in it
};

inline const TargetKind kEveryTargetKind[] = {
    TargetKind::Missing,      TargetKind::LongName, TargetKind::Regular, TargetKind::HardLinked, TargetKind::LinkToFile,
    TargetKind::DanglingLink, TargetKind::Device,   TargetKind::Fifo,    TargetKind::Socket,     TargetKind::Folder,
};

inline const char* TargetKindName(TargetKind kind) {
  switch (kind) {
    case TargetKind::Missing:
      return "missing";
    case TargetKind::LongName:
      return "250-character name";
    case TargetKind::Regular:
      return "regular file";
    case TargetKind::HardLinked:
      return "file with two names";
    case TargetKind::LinkToFile:
      return "link to a file";
    case TargetKind::DanglingLink:
      return "dangling link";
    case TargetKind::Device:
      return "device";
    case TargetKind::Fifo:
      return "FIFO";
    case TargetKind::Socket:
      return "socket";
    case TargetKind::Folder:
      return "folder";
  }
  return "?";
}

// Whether a target of this kind may be written by a writer of a regular
// file (in place or by replacing); a file with two names only by replacing.
inline bool TargetIsWritable(TargetKind kind, bool inPlace) {
  switch (kind) {
    case TargetKind::Missing:
    case TargetKind::LongName:
    case TargetKind::Regular:
      return true;
    case TargetKind::HardLinked:
      return !inPlace;
    default:
      return false;
  }
}

// What a refusal says of a target of this kind (the reason after the name).
inline std::string TargetRefusal(TargetKind kind) {
  switch (kind) {
    case TargetKind::HardLinked:
      return "it has 2 names (hard links)";
    case TargetKind::LinkToFile:
    case TargetKind::DanglingLink:
      return "it is a symbolic link";
    case TargetKind::Device:
      return "it is a device";
    case TargetKind::Fifo:
      return "it is a FIFO";
    case TargetKind::Socket:
      return "it is a socket";
    case TargetKind::Folder:
      return "it is a folder";
    default:
      return "";
  }
}

inline constexpr const char* kOldContent = "old";

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in a folder, sorted.
inline std::vector<std::string> EntriesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

struct TargetSetup {
  TargetKind kind = TargetKind::Missing;
  bool made = true;  // false: this system does not allow it (why says so)
  std::string why;
  std::string folder;
  std::string name;
  std::string path;       // folder/name
  bool existed = false;   // a regular file holding kOldContent was there
  std::string other;      // the linked-to file, or the second name
  std::string linkValue;  // what a link points to
};

// Puts a target of this kind at folder/name; a name ending, such as ".png",
// is kept for the long name.
inline TargetSetup MakeTarget(const std::string& folder, TargetKind kind, const std::string& name = "target.out") {
  TargetSetup t;
  t.kind = kind;
  t.folder = folder;
  t.name = name;
  if (kind == TargetKind::LongName) {
    const std::size_t dot = name.rfind('.');
    const std::string ending = dot == std::string::npos ? std::string() : name.substr(dot);
    t.name = std::string(250 - ending.size(), 'n') + ending;
  }
  t.path = folder + "/" + t.name;
  switch (kind) {
    case TargetKind::Missing:
    case TargetKind::LongName:
      break;
    case TargetKind::Regular:
      WriteWholeFile(t.path, kOldContent);
      t.existed = true;
      break;
    case TargetKind::HardLinked:
      WriteWholeFile(t.path, kOldContent);
      t.other = folder + "/second-name";
      std::filesystem::create_hard_link(t.path, t.other);
      t.existed = true;
      break;
    case TargetKind::LinkToFile:
      t.other = folder + "/linked.txt";
      WriteWholeFile(t.other, kOldContent);
      t.linkValue = t.other;
      std::filesystem::create_symlink(t.linkValue, t.path);
      break;
    case TargetKind::DanglingLink:
      t.other = folder + "/nothing-here";
      t.linkValue = t.other;
      std::filesystem::create_symlink(t.linkValue, t.path);
      break;
    case TargetKind::Device:
      if (mknod(t.path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        t.made = false;
        t.why = std::string("cannot make a device node here: ") + std::strerror(errno);
      }
      break;
    case TargetKind::Fifo:
      if (mkfifo(t.path.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << std::strerror(errno);
      break;
    case TargetKind::Socket:
      if (mknod(t.path.c_str(), S_IFSOCK | 0644, 0) != 0) ADD_FAILURE() << "mknod socket " << std::strerror(errno);
      break;
    case TargetKind::Folder:
      std::filesystem::create_directory(t.path);
      WriteWholeFile(t.path + "/inside", kOldContent);
      break;
  }
  return t;
}

// The folder's names after a write (written) or a refusal.
inline std::vector<std::string> ExpectedEntries(const TargetSetup& t, bool written) {
  std::vector<std::string> names;
  if (written || (t.kind != TargetKind::Missing && t.kind != TargetKind::LongName)) names.push_back(t.name);
  if (t.kind == TargetKind::HardLinked) names.push_back("second-name");
  if (t.kind == TargetKind::LinkToFile) names.push_back("linked.txt");
  std::sort(names.begin(), names.end());
  return names;
}

// What was at the target is as it was, unless the target was written; what
// a link points to and a second name are never changed by a writer.
inline void ExpectUntouchedUnlessWritten(const TargetSetup& t, bool written) {
  struct stat status {};
  const bool exists = lstat(t.path.c_str(), &status) == 0;
  switch (t.kind) {
    case TargetKind::Missing:
    case TargetKind::LongName:
      EXPECT_EQ(exists, written);
      break;
    case TargetKind::Regular:
      if (!written) {
        EXPECT_EQ(ReadWholeFile(t.path), kOldContent);
      }
      break;
    case TargetKind::HardLinked:
      EXPECT_EQ(ReadWholeFile(t.other), kOldContent);
      if (!written) {
        EXPECT_EQ(ReadWholeFile(t.path), kOldContent);
      }
      break;
    case TargetKind::LinkToFile:
    case TargetKind::DanglingLink: {
      EXPECT_TRUE(exists && S_ISLNK(status.st_mode));
      std::error_code error;
      EXPECT_EQ(std::filesystem::read_symlink(t.path, error).string(), t.linkValue);
      if (t.kind == TargetKind::LinkToFile) {
        EXPECT_EQ(ReadWholeFile(t.other), kOldContent);
      } else {
        EXPECT_FALSE(std::filesystem::exists(t.other));
      }
      break;
    }
    case TargetKind::Device:
      EXPECT_TRUE(exists && S_ISCHR(status.st_mode));
      break;
    case TargetKind::Fifo:
      EXPECT_TRUE(exists && S_ISFIFO(status.st_mode));
      break;
    case TargetKind::Socket:
      EXPECT_TRUE(exists && S_ISSOCK(status.st_mode));
      break;
    case TargetKind::Folder:
      EXPECT_TRUE(exists && S_ISDIR(status.st_mode));
      EXPECT_EQ(ReadWholeFile(t.path + "/inside"), kOldContent);
      break;
  }
}
