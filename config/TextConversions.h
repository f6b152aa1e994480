#pragma once

#include <string>
#include <string_view>

// Conversions between the program's UTF-16 text, UTF-8 (settings files) and
// the locale's character set ("ANSI" text: what the log file is written in).
//
// None of them fails or throws on bad input: bytes that cannot be read become
// U+FFFD in UTF-16 output, characters that the target character set lacks (and
// unpaired surrogates) become '?' in narrow output, as the code page's default
// character would. WideToUtf8 is the exception: UTF-8 can hold every
// character, and an unpaired surrogate becomes U+FFFD (EF BF BD).
//
// Safe to call from any thread (every call uses its own iconv descriptor), as
// long as nothing changes the locale with setlocale at the same time.

// Every byte is converted, zero bytes included.
std::u16string Utf8ToWide(std::string_view utf8);

// These three take a terminated text: the input ends at its first zero
// character (or zero byte), and nothing after it is converted.
std::string WideToUtf8(std::u16string_view text);
std::u16string AnsiToWide(std::string_view bytes);
std::string WideToAnsi(std::u16string_view text);

// The character set of the current LC_CTYPE locale as iconv names it, for
// example "UTF-8", or "ANSI_X3.4-1968" in the "C" locale. A program that has
// not called setlocale runs in the "C" locale; Qt's application object sets
// the user's locale.
std::string LocaleCharset();

// The conversions behind AnsiToWide and WideToAnsi for a named character set;
// every byte and character of the input is converted. A character set that
// iconv does not know is taken as ASCII.
std::u16string CharsetToWide(std::string_view bytes, const std::string& charset);
std::string WideToCharset(std::u16string_view text, const std::string& charset);
