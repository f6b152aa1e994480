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

// Settings files are a few kilobytes; one of a megabyte is a mistake, and
// reading and parsing a larger one would hold up the window.
inline constexpr std::size_t kMaxSettingsFileSize = std::size_t{1024} * 1024;

// The bytes of a regular file of at most maxBytes (an empty file gives an
// empty string). Nothing when it cannot be opened, is not a regular file (a
// folder, a pipe, a device: opened without waiting, never read), is larger,
// or gives fewer bytes than its size; then *error (when given) says why in a
// few words, e.g. "not a regular file". Never reads more than maxBytes.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* error);

// ReadRegularFile with the settings files' limit, kMaxSettingsFileSize.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error = nullptr);

// Parses settings text into root; returns whether it parsed. The text ends at
// its first zero byte. After a UTF-8 byte-order mark it is taken as it is,
// whatever the mode; otherwise mode kJsonUtf8Text takes it as it is and any
// other mode converts it from the locale's character set to UTF-8 first.
// Text taken as UTF-8 that is not well-formed UTF-8 is refused, with the
// line and column of the first bad byte (never converted or replaced).
// Comments are allowed, trailing commas are not, and whatever follows the
// first complete value is ignored. Never throws. On failure *error (when
// given) says where and why in one line.
bool ParseJsonText(std::string_view bytes, Json::Value& root, int mode, std::string* error = nullptr);

// ReadWholeFile and ParseJsonText; false for an empty file ("empty").
bool LoadJsonFile(Json::Value& root, int mode, const std::string& path, std::string* error = nullptr);
