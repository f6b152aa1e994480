#pragma once

#include <span>
#include <string>
#include <string_view>

// Every key of QC.cfg, in one table: the reader refuses what is not in it
// (InterpretQcConfig), --check-config names the keys from it, and the key
// tables of docs/settings-files.md and of the man page are its renderings
// (a test compares them, so a key added here and not there fails).

enum class SettingType { Number, WholeNumber, Text, Boolean, TextList };

struct QcConfigKey {
  const char* name;
  SettingType type;
  const char* defaultValue;  // as people read it: "0", "none", "the host name"
  const char* meaning;       // one or two sentences, plain text
  const char* example;       // a valid value, as JSON
  bool refusesSecrets;       // a connection string whose secrets (password, ...) are refused
};

std::span<const QcConfigKey> QcConfigKeys();

// The row of a key (matched exactly, letter case counts), or nullptr.
const QcConfigKey* FindQcConfigKey(std::string_view name);

// "number", "whole number", "text", "true or false", "array of texts".
const char* SettingTypeName(SettingType type);

// "OffsetX, OffsetY, VID, ...": every key, in the table's order.
std::string QcConfigKeyNames();

// The docs' table (Markdown: a header, a rule and one row a key) and the
// man page's list (roff: a .TP paragraph a key), each ending in a newline.
std::string QcConfigKeysMarkdown();
std::string QcConfigKeysRoff();
