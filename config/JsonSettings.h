#pragma once

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The shared reader of the program's JSON settings files (QC.cfg, cmd.cfg):
// read the whole file, turn its bytes into JSON text, parse it.

// Text modes of ParseJsonText and LoadJsonFile. Any mode other than
// kJsonUtf8Text reads the bytes in the locale's character set.
inline constexpr int kJsonAnsiText = 0;
inline constexpr int kJsonUtf8Text = 1;

// Settings files are small; anything larger is not one of ours.
inline constexpr std::size_t kMaxSettingsFileSize = std::size_t{16} * 1024 * 1024;

// The bytes of a regular file (an empty file gives an empty string). Nothing
// when it cannot be opened, is not a regular file (a folder, a pipe, a
// device), is larger than kMaxSettingsFileSize, or gives fewer bytes than its
// size.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Parses settings text into root; returns whether it parsed. The text ends at
// its first zero byte. After a UTF-8 byte-order mark it is taken as it is,
// whatever the mode; otherwise mode kJsonUtf8Text takes it as it is and any
// other mode converts it from the locale's character set to UTF-8 first.
// Comments are allowed, trailing commas are not, and whatever follows the
// first complete value is ignored. Never throws.
bool ParseJsonText(std::string_view bytes, Json::Value& root, int mode);

// ReadWholeFile and ParseJsonText; false for an empty file.
bool LoadJsonFile(Json::Value& root, int mode, const std::string& path);
