#include "config/TextConversions.h"

#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>

namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr char kDefaultChar = '?';

// iconv's name for UTF-16 in this machine's byte order, so that its output is
// char16_t as it lies in memory (no byte-order mark).
constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUtf16(std::u16string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    out.push_back(static_cast<char16_t>(codePoint));
  } else {
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  }
}

// UTF-8 to UTF-16. A byte sequence that is not UTF-8 becomes one U+FFFD for
// each maximal part of a valid sequence it starts with, or for a byte that
// starts none (overlong forms, surrogates, values beyond U+10FFFF included).
std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int trailing = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
      codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      codePoint = lead & 0x0Fu;
      if (lead == 0xE0) {
        low = 0xA0;  // no overlong forms
      } else if (lead == 0xED) {
        high = 0x9F;  // no surrogates
      }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      codePoint = lead & 0x07u;
      if (lead == 0xF0) {
        low = 0x90;
      } else if (lead == 0xF4) {
        high = 0x8F;  // nothing beyond U+10FFFF
      }
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int read = 0;
    while (read < trailing && j < n) {
      const auto next = static_cast<unsigned char>(bytes[j]);
      if (next < low || next > high) {
        break;
      }
      codePoint = (codePoint << 6) | (next & 0x3Fu);
      low = 0x80;
      high = 0xBF;
      ++j;
      ++read;
    }
    if (read == trailing) {
      AppendUtf16(out, codePoint);
    } else {
      out.push_back(kReplacement);
    }
    i = j;
  }
  return out;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes `replacement` (a code point
// that is not itself a surrogate).
std::string EncodeUtf8(std::u16string_view text, char32_t replacement) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = replacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool IsUtf8Name(const std::string& charset) {
  std::string folded;
  for (const char c : charset) {
    if (c != '-' && c != '_') {
      folded.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  }
  return folded == "UTF8";
}

std::string_view UpToZero(std::string_view text) {
  return text.substr(0, text.find('\0'));
}
std::u16string_view UpToZero(std::u16string_view text) {
  return text.substr(0, text.find(u'\0'));
}

// One iconv descriptor, closed when it goes out of scope.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (IsOpen()) {
      iconv_close(m_cd);
    }
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // (iconv_t)-1 is how iconv_open says it failed.
  bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }  // NOLINT(performance-no-int-to-ptr)

  // Converts as much of [*in, *in + *inLeft) as fits into out; returns the
  // bytes written and leaves errno as iconv set it (0 when all was converted).
  std::size_t Convert(char** in, std::size_t* inLeft, char* out, std::size_t outSize) {
    char* outPos = out;
    std::size_t outLeft = outSize;
    if (iconv(m_cd, in, inLeft, &outPos, &outLeft) != static_cast<std::size_t>(-1)) {
      errno = 0;
    }
    return outSize - outLeft;
  }

  // Returns the bytes that bring a stateful encoding back to its initial shift
  // state (none for most character sets).
  std::size_t Reset(char* out, std::size_t outSize) {
    char* outPos = out;
    std::size_t outLeft = outSize;
    iconv(m_cd, nullptr, nullptr, &outPos, &outLeft);
    return outSize - outLeft;
  }

 private:
  iconv_t m_cd;
};

}  // namespace

std::string LocaleCharset() {
  const char* name = nl_langinfo(CODESET);
  return name != nullptr ? name : "";
}

std::u16string CharsetToWide(std::string_view bytes, const std::string& charset) {
  if (IsUtf8Name(charset)) {
    return DecodeUtf8(bytes);
  }
  Converter converter(kNativeUtf16, charset.c_str());
  std::u16string out;
  if (!converter.IsOpen()) {
    // An unknown character set: read it as ASCII.
    out.reserve(bytes.size());
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back(byte < 0x80 ? byte : kReplacement);
    }
    return out;
  }
  std::array<char16_t, 256> buffer{};
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; it only reads
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    const std::size_t made =
        converter.Convert(&in, &inLeft, reinterpret_cast<char*>(buffer.data()), sizeof(buffer)) / sizeof(char16_t);
    const int error = errno;
    out.append(buffer.data(), made);
    if (error == 0 || (error == E2BIG && made > 0)) {
      continue;
    }
    out.push_back(kReplacement);
    if (error != EILSEQ) {
      break;  // an incomplete sequence at the end, or anything unexpected: stop
    }
    ++in;  // skip the byte that cannot be read
    --inLeft;
  }
  return out;
}

std::string WideToCharset(std::u16string_view text, const std::string& charset) {
  if (IsUtf8Name(charset)) {
    return EncodeUtf8(text, static_cast<unsigned char>(kDefaultChar));
  }
  Converter converter(charset.c_str(), kNativeUtf16);
  std::string out;
  if (!converter.IsOpen()) {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t unit = text[i];
      out.push_back(unit < 0x80 ? static_cast<char>(unit) : kDefaultChar);
      if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        ++i;  // one '?' for the pair
      }
    }
    return out;
  }
  std::array<char, 1024> buffer{};
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  std::size_t inLeft = text.size() * sizeof(char16_t);
  while (inLeft > 0) {
    const std::size_t made = converter.Convert(&in, &inLeft, buffer.data(), buffer.size());
    const int error = errno;
    out.append(buffer.data(), made);
    if (error == 0 || (error == E2BIG && made > 0)) {
      continue;
    }
    // A character the charset lacks, or an unpaired surrogate. Back to the
    // initial shift state first, so that '?' reads as '?'.
    out.append(buffer.data(), converter.Reset(buffer.data(), buffer.size()));
    out.push_back(kDefaultChar);
    if (error != EILSEQ) {
      break;  // a high surrogate at the very end, or anything unexpected
    }
    const auto* unit = reinterpret_cast<const char16_t*>(in);
    const std::size_t skip = inLeft >= 2 * sizeof(char16_t) && IsHighSurrogate(unit[0]) && IsLowSurrogate(unit[1])
                                 ? 2 * sizeof(char16_t)
                                 : sizeof(char16_t);
    in += skip;
    inLeft -= skip;
  }
  out.append(buffer.data(), converter.Reset(buffer.data(), buffer.size()));
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  return DecodeUtf8(utf8);
}

std::string WideToUtf8(std::u16string_view text) {
  return EncodeUtf8(UpToZero(text), kReplacement);
}

std::u16string AnsiToWide(std::string_view bytes) {
  return CharsetToWide(UpToZero(bytes), LocaleCharset());
}

std::string WideToAnsi(std::u16string_view text) {
  return WideToCharset(UpToZero(text), LocaleCharset());
}
