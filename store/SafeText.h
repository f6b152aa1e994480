#pragma once

#include <string>
#include <string_view>

#include "qc/check/CheckResult.h"

// Text as PostgreSQL (and any JSON reader) takes it: valid UTF-8 without NUL.
// Invalid bytes become U+FFFD (REPLACEMENT CHARACTER), one for each byte
// that is not part of a valid sequence, as Qt's UTF-8 decoder makes them;
// NULs are dropped. Text that is already safe comes back
// unchanged (the common case costs one scan).
std::string SafeUtf8(std::string_view text);
// The same for UTF-16: unpaired surrogates become U+FFFD, NULs are dropped.
std::u16string SafeUtf16(std::u16string_view text);

// Every text of the result made safe: names, serial, identity, items and
// figures, where it came from, and the golden model's entry (JSON text: an
// escaped NUL in it is dropped too, keeping it valid JSON).
void MakeTextSafe(CheckResult& result);
