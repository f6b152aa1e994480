#include "config/JsonSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "config/JsonReader.h"
#include "config/PrintableText.h"
#include "config/TextConversions.h"
#include "system/ErrnoText.h"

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

// The settings files' syntax: what the classic Json::Reader accepts
// (comments, any value at the top level, no trailing commas, text after the
// first value ignored). Settings nest two or three levels; the limit keeps a
// hostile file from exhausting the stack. A byte-order mark was handled
// before.
constexpr JsonSyntax kSettingsSyntax{
    .allowComments = true, .strictRoot = false, .failIfExtra = false, .rejectDupKeys = false, .maxDepth = 64};

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<std::string> {
    if (error != nullptr) {
      *error = std::move(why);
    }
    return std::nullopt;
  };
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    return fail(ErrnoText(errno));
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    return fail(ErrnoText(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return fail(S_ISDIR(status.st_mode) ? "a folder, not a file" : "not a regular file");
  }
  if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > maxBytes) {
    return fail("larger than " + std::to_string(maxBytes / 1024) + " KiB (" + std::to_string(status.st_size) +
                " bytes)");
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fail(ErrnoText(errno));
    }
    if (n == 0) {
      return fail("shorter than its size");  // the file shrank while it was read
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
  return ReadRegularFile(path, kMaxSettingsFileSize, error);
}

bool ParseJsonText(std::string_view bytes, Json::Value& root, int mode, std::string* error) {
  std::string_view text = bytes.substr(0, bytes.find('\0'));
  std::string converted;
  if (text.starts_with(kUtf8Bom)) {
    text.remove_prefix(kUtf8Bom.size());
  } else if (mode != kJsonUtf8Text) {
    converted = WideToUtf8(AnsiToWide(text));
    text = converted;
  }
  if (mode == kJsonUtf8Text || bytes.starts_with(kUtf8Bom)) {
    // UTF-8 text is taken as it is, so it must be UTF-8: a file saved in
    // another character set is refused rather than carried into stored
    // results and uploads.
    if (const std::optional<std::size_t> bad = InvalidUtf8At(text)) {
      if (error != nullptr) {
        // Counted after a byte-order mark, as the JSON errors are.
        const auto [line, column] = JsonLineColumn(text, static_cast<std::ptrdiff_t>(*bad));
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[*bad])));
        *error = "not UTF-8: line " + std::to_string(line) + ", column " + std::to_string(column) + ": byte " + hex +
                 " (settings files are UTF-8)";
      }
      return false;
    }
  }
  JsonError why;
  std::optional<Json::Value> parsed = ReadJson(text, kSettingsSyntax, &why);
  if (parsed) {
    root = std::move(*parsed);
    return true;
  }
  if (error != nullptr) {
    *error = "not valid JSON: " + why.Text();
  }
  return false;
}

bool LoadJsonFile(Json::Value& root, int mode, const std::string& path, std::string* error) {
  const std::optional<std::string> bytes = ReadWholeFile(path, error);
  if (!bytes) {
    return false;
  }
  if (bytes->empty()) {
    if (error != nullptr) *error = "empty";
    return false;
  }
  return ParseJsonText(*bytes, root, mode, error);
}
