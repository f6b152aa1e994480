/*
 * Walks the numeric folders of the process table and gathers up to three names for each process.
 * Processes can end during the walk, so a file or link that cannot be read just adds no name, and
 * a process without names is left out.
 */
#include "platform/linux/ProcProcessTable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  // "C:\Apps\pen.exe" gives "pen.exe"; a name without a separator is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// At most `limit` bytes of a small /proc file.
std::string ReadSmallFile(const fs::path& path, std::size_t limit = 4096) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  text.resize(limit);
  in.read(text.data(), static_cast<std::streamsize>(limit));
  // Cuts the text to what was really read, so a file that could not be opened gives an empty
  // string.
  text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return text;
}

}  // namespace

std::vector<std::vector<std::string>> ProcProcessTable::ListProcessNames() {
  std::vector<std::vector<std::string>> processes;
  std::error_code ec;
  for (fs::directory_iterator it(m_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::vector<std::string> names;
    std::string comm = ReadSmallFile(it->path() / "comm", 64);
    // The kernel ends comm with a newline, which would spoil a comparison of names.
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) {
      comm.pop_back();
    }
    if (!comm.empty()) {
      names.push_back(comm);
    }
    std::error_code linkError;
    // Fails without throwing, for example for another user's process.
    const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
    if (!linkError && !exe.empty()) {
      names.push_back(exe.filename().string());
    }
    const std::string cmdline = ReadSmallFile(it->path() / "cmdline");
    // Arguments are separated by NUL bytes, so the first one ends at the first NUL.
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (!argv0.empty()) {
      names.push_back(BaseName(argv0));
    }
    if (!names.empty()) {
      processes.push_back(std::move(names));
    }
  }
  return processes;
}
