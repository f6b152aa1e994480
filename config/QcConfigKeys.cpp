/*
 * Keeps the keys of QC.cfg in one constant table and derives the rest from it: the lookup by name,
 * the list of names, and the Markdown and roff texts of the documentation. Both documentation
 * texts take a key's description through Meaning, so a key that refuses secrets says so in each.
 * The table lives as long as the program, so the span and row pointers handed out stay valid.
 */
#include "config/QcConfigKeys.h"

namespace {

// Starts with a blank because Meaning appends it straight after the last sentence of a key's own
// text.
constexpr const char* kSecretsSentence =
    " A password or other secret in it (password, sslpassword) is refused: libpq reads the password from the "
    "PostgreSQL password file.";

// The row order is also the order of the names and of both documentation texts. The defaults here
// are words for readers, while QcConfig's initialisers hold values such as recordingFileMB = 32,
// so change both together.
constexpr QcConfigKey kKeys[] = {
    {"OffsetX", SettingType::Number, "0",
     "Added to the computed X offset when screen calibration is written; only together with OffsetY.", "12", false},
    {"OffsetY", SettingType::Number, "0",
     "Added to the computed Y offset when screen calibration is written; only together with OffsetX.", "-4", false},
    {"VID", SettingType::TextList, "none",
     "Further USB vendor ids that device discovery accepts, as hexadecimal texts (\"0x1a2b\").", R"(["0x1a2b"])",
     false},
    {"VendorInfo", SettingType::Text, "\"Ostrelix pen tablet quality check\"",
     "The vendor-information line that the hidden key sequence (Ctrl, V, A, X, L, O) reveals on the panel.",
     R"("Line 2")", false},
    {"Language", SettingType::Text, "\"en\"",
     "The screen's labels: \"en\" English, \"zh\" Chinese, \"auto\" Chinese when the system's locale is Chinese.",
     R"("auto")", false},
    {"Recording", SettingType::Boolean, "true",
     "Whether connections are recorded into the recordings folder; the Function menu switches it while the program "
     "runs.",
     "false", false},
    {"RecordingFileMB", SettingType::WholeNumber, "32", "The largest recording of one connection, in MiB (at most 64).",
     "16", false},
    {"RecordingFolderMB", SettingType::WholeNumber, "1024",
     "The most the recordings folder holds, in MiB; the oldest recordings go first.", "512", false},
    {"Station", SettingType::Text, "the host name",
     "The station's name in every stored result (at most 200 bytes, no control characters).", R"("line-3")", false},
    {"ResultServer", SettingType::Text, "none",
     "The PostgreSQL connection string of the fleet's results server (\"host=qc-db dbname=qc user=station7\").",
     R"("host=qc-db dbname=qc user=station7")", true},
    {"AskSerial", SettingType::Boolean, "false",
     "Ask for the serial number (typed or scanned) when a unit without a USB serial number connects.", "true", false},
    {"UploadSimulated", SettingType::Boolean, "false",
     "Upload simulated and replayed checks to the fleet's server too; without it they are stored on the station "
     "only.",
     "true", false},
    {"ShiftStart", SettingType::Text, "midnight",
     "The local times of day at which a shift begins, HH:MM with commas between (\"06:00,14:00,22:00\"); the day "
     "panel counts since the latest of them. Empty or missing: the day starts at midnight.",
     R"("06:00,14:00,22:00")", false},
};

// The roff text of plain text: a backslash doubled, hyphens as \- (so that
// they are not joined or broken), a leading dot or quote guarded.
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      // In roff, \e prints a backslash, where a bare one would start an escape.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A line that begins with a dot or a quote is a request to roff; the zero-width \& in front
  // makes it text. Just the start of the whole string is looked at, so the text must be a single
  // line.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Meaning(const QcConfigKey& key) {
  return std::string(key.meaning) + (key.refusesSecrets ? kSecretsSentence : "");
}

}  // namespace

std::span<const QcConfigKey> QcConfigKeys() {
  return kKeys;
}

const QcConfigKey* FindQcConfigKey(std::string_view name) {
  for (const QcConfigKey& key : kKeys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

const char* SettingTypeName(SettingType type) {
  switch (type) {
    case SettingType::Number:
      return "number";
    case SettingType::WholeNumber:
      return "whole number";
    case SettingType::Text:
      return "text";
    case SettingType::Boolean:
      return "true or false";
    case SettingType::TextList:
      return "array of texts";
  }
  // Reached by a value outside the enumerators. The switch has no default, so compilers can warn
  // when a new type lacks its name.
  return "";
}

std::string QcConfigKeyNames() {
  std::string names;
  for (const QcConfigKey& key : kKeys) {
    names += (names.empty() ? "" : ", ") + std::string(key.name);
  }
  return names;
}

std::string QcConfigKeysMarkdown() {
  std::string text = "| key | type | default | meaning |\n|---|---|---|---|\n";
  for (const QcConfigKey& key : kKeys) {
    // Cells are not escaped: a | or a line break in a name, default or meaning would split the
    // row.
    text += "| `" + std::string(key.name) + "` | " + SettingTypeName(key.type) + " | " + key.defaultValue + " | " +
            Meaning(key) + " |\n";
  }
  return text;
}

std::string QcConfigKeysRoff() {
  std::string text;
  for (const QcConfigKey& key : kKeys) {
    // The name skips Roff, which suits names of plain letters; one with a hyphen or backslash
    // would need it.
    text += ".TP\n.B " + std::string(key.name) + "\n" +
            Roff(std::string(SettingTypeName(key.type)) + ", default " + key.defaultValue + ". " + Meaning(key)) + "\n";
  }
  return text;
}
