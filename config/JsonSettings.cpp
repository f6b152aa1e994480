#include "config/JsonSettings.h"

#include <fcntl.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "config/TextConversions.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) {
      close(m_fd);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The reader's settings: what the classic Json::Reader accepts (comments, any
// value at the top level, no trailing commas, text after the first value
// ignored), with a limit on nesting so that a hostile file cannot exhaust the
// stack. A byte-order mark was handled before.
std::unique_ptr<Json::CharReader> MakeReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["stackLimit"] = 1000;
  builder["failIfExtra"] = false;
  builder["rejectDupKeys"] = false;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    return std::nullopt;
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) > kMaxSettingsFileSize) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return std::nullopt;  // the file shrank, or the read failed
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

bool ParseJsonText(std::string_view bytes, Json::Value& root, int mode) {
  std::string_view text = bytes.substr(0, bytes.find('\0'));
  std::string converted;
  if (text.starts_with(kUtf8Bom)) {
    text.remove_prefix(kUtf8Bom.size());
  } else if (mode != kJsonUtf8Text) {
    converted = WideToUtf8(AnsiToWide(text));
    text = converted;
  }
  try {
    const auto reader = MakeReader();
    const char* begin = text.empty() ? "" : text.data();
    return reader->parse(begin, begin + text.size(), &root, nullptr);
  } catch (const std::exception&) {
    // Nesting beyond the limit, or no memory: not a settings file we can use.
    return false;
  }
}

bool LoadJsonFile(Json::Value& root, int mode, const std::string& path) {
  const std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes || bytes->empty()) {
    return false;
  }
  return ParseJsonText(*bytes, root, mode);
}
