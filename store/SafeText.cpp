#include "store/SafeText.h"

#include <json/value.h>

#include <QString>
#include <algorithm>

#include "store/ResultCodec.h"

namespace {

// Whether text is valid UTF-8 (shortest forms, no surrogates, up to
// U+10FFFF) without NUL: the fast path that leaves it as it is.
bool IsSafeUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    uint32_t least = 0;
    uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, least = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, least = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, least = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(length) > n) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

bool IsSafeUtf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// QString's UTF-8 decoding replaces what is invalid with U+FFFD; the NULs go.
QString WithoutNul(QString text) {
  text.remove(QChar(u'\0'));
  return text;
}

void MakeJsonSafe(Json::Value& value) {
  if (value.isString()) {
    value = SafeUtf8(value.asString());
  } else if (value.isArray()) {
    for (Json::Value& element : value) MakeJsonSafe(element);
  } else if (value.isObject()) {
    Json::Value safe(Json::objectValue);
    for (const std::string& key : value.getMemberNames()) {
      Json::Value member = value[key];
      MakeJsonSafe(member);
      safe[SafeUtf8(key)] = member;
    }
    value = safe;
  }
}

void Replace(std::string& text) {
  if (!IsSafeUtf8(text)) text = SafeUtf8(text);
}

void Replace(std::u16string& text) {
  if (!IsSafeUtf16(text)) text = SafeUtf16(text);
}

}  // namespace

std::string SafeUtf8(std::string_view text) {
  if (IsSafeUtf8(text)) return std::string(text);
  return WithoutNul(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

std::u16string SafeUtf16(std::u16string_view text) {
  if (IsSafeUtf16(text)) return std::u16string(text);
  // By hand: Qt's UTF-16 to UTF-8 encoder writes '?' for an unpaired
  // surrogate, not U+FFFD.
  std::u16string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0) continue;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      safe.push_back(c);
      safe.push_back(text[++i]);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      safe.push_back(u'\xFFFD');
    } else {
      safe.push_back(c);
    }
  }
  return safe;
}

void MakeTextSafe(CheckResult& r) {
  for (std::string* text : {&r.resultId, &r.station, &r.account, &r.serial, &r.sourceFile, &r.sourceSha256,
                            &r.programVersion, &r.modelName}) {
    Replace(*text);
  }
  for (std::u16string* text :
       {&r.identity.rdCode, &r.identity.oemCode, &r.identity.firmwareDate, &r.identity.secondaryFirmwareDate}) {
    Replace(*text);
  }
  for (CheckItem& item : r.items) {
    Replace(item.name);
    Replace(item.figure);
  }
  // The golden model's entry is JSON text: a NUL in it is escaped ("\u0000"),
  // which PostgreSQL's json types refuse. Its strings are cleaned and the
  // text written again; text that does not parse is only made valid UTF-8.
  Replace(r.goldenModel);
  if (r.goldenModel.find("\\u0000") != std::string::npos) {
    if (auto json = ParseJson(r.goldenModel)) {
      MakeJsonSafe(*json);
      r.goldenModel = CompactJson(*json);
    }
  }
}
