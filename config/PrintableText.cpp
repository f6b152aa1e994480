/*
 * Walks UTF-8 text to check it, make it printable or cut it, and joins lists for messages.
 * InvalidUtf8At and Printable both step by SequenceLength, which gives 0 where the bytes are not
 * well-formed. HasControlCharacter and Utf8Prefix look at single bytes instead and do not check
 * that the text is UTF-8.
 */
#include "config/PrintableText.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is
// none (Unicode's table of well-formed byte sequences).
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // The range of the second byte only, narrowed by some first bytes: E0 80 80 is refused because
  // E0 needs at least A0 next.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong below
    if (b0 == 0xED) high = 0x9F;  // surrogates above
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // overlong below
    if (b0 == 0xF4) high = 0x8F;  // beyond U+10FFFF above
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::optional<std::size_t> InvalidUtf8At(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

std::string Printable(std::string_view text, std::size_t maxBytes) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(text, i);
    const auto b0 = static_cast<unsigned char>(text[i]);
    char escaped[8] = {};
    std::string_view piece;
    if (length == 0 || b0 < 0x20 || b0 == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(b0));
      piece = escaped;
    } else if (length == 2 && b0 == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(text[i + 1] & 0xFF));
      piece = escaped;
    } else {
      piece = text.substr(i, length);
    }
    // Counts the escaped form, and a piece goes in whole or not at all: with maxBytes 5, "abc" and
    // an ESC give "abc...", since \x1b would make 7 bytes. The dots come on top of maxBytes.
    if (maxBytes != 0 && out.size() + piece.size() > maxBytes) {
      return out + "...";
    }
    out += piece;
    // A malformed byte is passed alone, so good text right after it is still shown.
    i += length == 0 ? 1 : length;
  }
  return out;
}

bool HasControlCharacter(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      return true;
    }
  }
  return false;
}

std::string_view Utf8Prefix(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8;
  // utf8[end] is the first byte left out. While it is a continuation byte the cut would split a
  // character: C3 A9 with maxBytes 1 steps back to 0.
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

std::string CommaList(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}
