#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text from files and devices on its way into messages, and the UTF-8 rule of
// the settings files.

// The offset of the first byte that is not part of well-formed UTF-8 (as
// Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short); nothing when the whole text is UTF-8.
std::optional<std::size_t> InvalidUtf8At(std::string_view text);

// Text safe to echo to a terminal or a log: control characters (C0, DEL and
// the C1 range U+0080..U+009F, which terminals take as commands) become
// \xHH or \u00HH, bytes that are not UTF-8 become \xHH, so an ESC sequence in
// a file never reaches the terminal raw. Text longer than maxBytes is cut at
// a character boundary and ends in "..." (0: no limit).
std::string Printable(std::string_view text, std::size_t maxBytes = 0);

// Whether text holds a control character (C0, DEL or C1; a NUL too).
bool HasControlCharacter(std::string_view utf8);

// The longest front of a UTF-8 text that fits maxBytes without cutting a
// character.
std::string_view Utf8Prefix(std::string_view utf8, std::size_t maxBytes);

// The items one after another with ", " between them: a list in a message.
std::string CommaList(const std::vector<std::string>& items);
