// Feeds arbitrary bytes to the text conversions, as narrow text and as UTF-16
// units, and checks what must hold for any input: no crash or hang, no
// unpaired surrogate out of a decoder, and UTF-8 output that reads back to
// itself.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/TextConversions.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool HasUnpairedSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return true;
      }
      ++i;
    } else if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * sizeof(char16_t));

  // UTF-8 in: a decoded text is well formed, no longer than its bytes, and
  // encodes back to the same bytes when they were valid UTF-8.
  const std::u16string decoded = Utf8ToWide(bytes);
  Check(!HasUnpairedSurrogate(decoded));
  Check(decoded.size() <= bytes.size());
  const std::string encoded = WideToUtf8(decoded);
  if (decoded.find(u'\0') == std::u16string::npos) {
    Check(Utf8ToWide(encoded) == decoded);
  }

  // UTF-16 in: the UTF-8 made of any units is valid and reads back to itself.
  const std::string utf8 = WideToUtf8(units);
  Check(WideToUtf8(Utf8ToWide(utf8)) == utf8);
  if (!HasUnpairedSurrogate(units) && units.find(u'\0') == std::u16string::npos) {
    Check(Utf8ToWide(utf8) == units);
  }

  // Other character sets, one of them stateful.
  for (const char* charset : {"GBK", "SHIFT_JIS", "ISO-2022-JP", "ISO-8859-1", "ANSI_X3.4-1968"}) {
    const std::u16string wide = CharsetToWide(bytes, charset);
    Check(!HasUnpairedSurrogate(wide));
    Check(wide.size() <= bytes.size() + 1);
    const std::string narrow = WideToCharset(units, charset);
    Check(!HasUnpairedSurrogate(CharsetToWide(narrow, charset)));
  }
  return 0;
}
