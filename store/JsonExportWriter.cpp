/*
 * Appends results as JSON text to a string the caller owns: Begin opens the array, Row adds one
 * object for each stored row and End closes it, so the calls must come in that order. The
 * constructor builds the key texts once, and Row picks them by column index, which relies on
 * ResultColumns() keeping its order. Text goes through AppendJsonString, which can take arbitrary
 * bytes; stored items are copied unchanged only when IsItemRowsJson accepts them. Both share
 * Utf8Length, so they agree on what counts as UTF-8.
 */
#include "store/JsonExportWriter.h"

#include <cmath>

#include "store/ResultColumns.h"

namespace {

// The length of the UTF-8 sequence at text[at] (a lead byte of 0x80 or
// more), or 0 when it is not one: overlong forms, surrogates and code points
// beyond U+10FFFF are not UTF-8.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0, a second byte below A0 would encode a code point under U+0800, which fits in two
    // bytes. After ED, one above 9F would give a surrogate: ED A0 80 would be U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first so that a sequence cut off by the end of the text gives 0 before its
  // missing bytes are read.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A JSON string at text[at] (its opening quote); moves `at` past its closing
// quote. False when it is not a valid one.
bool SkipString(std::string_view text, std::size_t& at) {
  // On failure `at` may be left inside the string, so a caller has to give up rather than try
  // something else from there.
  if (at >= text.size() || text[at] != '"') return false;
  ++at;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      ++at;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (at + 1 >= text.size()) return false;
      const char e = text[at + 1];
      if (e == 'u') {
        if (at + 6 > text.size() || !IsHex(text[at + 2]) || !IsHex(text[at + 3]) || !IsHex(text[at + 4]) ||
            !IsHex(text[at + 5])) {
          return false;
        }
        at += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        at += 2;
      } else {
        return false;
      }
    } else if (c >= 0x80) {
      const std::size_t length = Utf8Length(text, at);
      if (length == 0) return false;
      at += length;
    } else {
      ++at;
    }
  }
  return false;
}

// Leaves `at` alone on a mismatch, so a caller can test for one character and then another at the
// same place, as IsItemRowsJson does with ']' and ','.
bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes that need no change are not copied one by one: they collect from `plain` to `i` and are
  // appended together when an escape or the end is reached.
  std::size_t plain = 0;  // the start of the bytes not written yet
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    if (c >= 0x80) {
      length = Utf8Length(text, i);
      if (length > 0) {
        i += length;
        continue;
      }
      // A bad sequence costs one byte at a time: E2 82 followed by 'A' becomes two U+FFFD and then
      // A, so the valid character after it is kept.
      length = 1;
    }
    out.append(text.substr(plain, i - plain));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
        }
        break;
    }
    i += length;
    plain = i;
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

bool IsItemRowsJson(std::string_view text) {
  std::size_t at = 0;
  if (!Expect(text, at, '[')) return false;
  // Reaching the end of the text is part of the test, here and below, since trailing bytes would
  // break the file the text is copied into.
  if (Expect(text, at, ']')) return at == text.size();
  for (;;) {
    if (!Expect(text, at, '[') || !SkipString(text, at) || !Expect(text, at, ',') || !SkipString(text, at) ||
        !Expect(text, at, ',') || !SkipString(text, at) || !Expect(text, at, ']')) {
      return false;
    }
    if (Expect(text, at, ']')) return at == text.size();
    if (!Expect(text, at, ',')) return false;
  }
}

JsonExportWriter::JsonExportWriter() {
  for (const ResultColumn& column : ResultColumns()) {
    // Names go in unescaped, so a column name must not hold a quote, a backslash or a control
    // character.
    m_keys.push_back("\"" + std::string(column.name) + "\":");
  }
}

void JsonExportWriter::Begin(std::string& out) {
  out.push_back('[');
  m_first = true;
}

void JsonExportWriter::Row(const StoredRow& row, std::string& out) {
  // The comma goes before a row, not after it, because Row cannot know whether another follows.
  out += m_first ? "\n{" : ",\n{";
  m_first = false;
  const auto columns = ResultColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += m_keys[i];
    switch (columns[i].kind) {
      case ColumnKind::Text:
      case ColumnKind::Time:
        AppendJsonString(out, row.text(i));
        break;
      case ColumnKind::Items: {
        // Written by the store in this form; anything else (a row damaged
        // or written by another program) goes out as a string, exactly.
        const std::string_view items = row.text(i);
        if (IsItemRowsJson(items)) {
          out.append(items);
        } else {
          AppendJsonString(out, items);
        }
        break;
      }
      case ColumnKind::Integer:
        AppendInteger(out, row.integer(i));
        break;
      case ColumnKind::HexId:
        out.push_back('"');
        AppendHexId(out, row.integer(i));
        out.push_back('"');
        break;
      case ColumnKind::Flag:
        out += row.integer(i) != 0 ? "true" : "false";
        break;
      case ColumnKind::Real: {
        const double value = row.real(i);
        if (std::isfinite(value)) {
          AppendFixed(out, value, columns[i].decimals);
        } else {
          out += "null";  // JSON has no NaN or infinity
        }
        break;
      }
    }
  }
  // The upload state is not one of the ResultColumns(), so it is added after the loop; its leading
  // comma relies on at least one column before it.
  out += std::string(",\"") + SqliteResultStore::kUploadColumn + "\":";
  AppendJsonString(out, SqliteResultStore::UploadStateName(row.uploadState()));
  out.push_back('}');
}

void JsonExportWriter::End(std::string& out) {
  // With no rows the output is "[", a line break and "]", still a valid, empty array.
  out += "\n]\n";
}
