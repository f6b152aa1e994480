/*
 * Turns an identity, report bytes and times into the text lines of the recording format.
 * FormatHidRecording builds a whole recording from the same functions that a recorder can call one
 * at a time while reports come in, so both give the same line forms. Free text goes through
 * OneLine or JsonString first, because a stray line end in a device name would start a line of its
 * own. Nothing is kept between calls.
 */
#include "record/HidRecordingWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& out, uint8_t b) {
  out.push_back(kHexDigits[b >> 4]);
  out.push_back(kHexDigits[b & 0x0F]);
}

void AppendHex(std::string& out, const uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(' ');
    AppendHexByte(out, bytes[i]);
  }
}

// One line's worth of text: control characters (a line end among them)
// become spaces.
std::string OneLine(std::string_view text) {
  std::string out(text);
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
  // be blanked as control characters.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return out;
}

void AppendUnicodeEscape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(unit >> shift) & 0x0F]);
  }
}

// A JSON string of UTF-8 text: quotes, backslashes and control characters
// escaped, everything else as it is.
std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      AppendUnicodeEscape(out, u);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// A JSON string of UTF-16 text: printable ASCII as it is, every other unit
// as \uXXXX (surrogate pairs as two escapes, which JSON readers join); an
// unpaired surrogate becomes U+FFFD so that the line stays readable.
std::string JsonString(std::u16string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUnicodeEscape(out, unit);
      AppendUnicodeEscape(out, text[++i]);
    } else if (high || low) {
      AppendUnicodeEscape(out, 0xFFFD);
    } else if (unit == u'"' || unit == u'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(unit));
    } else if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      AppendUnicodeEscape(out, unit);
    }
  }
  return out + "\"";
}

std::string IdentityJson(const DeviceInfo& i, const std::u16string& productName) {
  // Thirteen numbers of at most ten digits and about 175 characters of keys fit well within 512,
  // so nothing is cut. A new field must keep to that sum.
  char numbers[512];
  std::snprintf(numbers, sizeof numbers,
                "\"maxX\":%" PRIu32 ",\"maxY\":%" PRIu32
                ",\"maxPressure\":%u,\"lpi\":%u,\"penButtonCount\":%u,"
                "\"expressKeyCount\":%u,\"softKeyCount\":%u,\"paramByte13\":%u,\"paramByte14\":%u,"
                "\"paramByte15\":%u,\"productId\":%" PRIu32 ",\"vendorId\":%" PRIu32 ",\"reportKind\":%" PRIu32,
                i.maxX, i.maxY, unsigned{i.maxPressure}, unsigned{i.lpi}, unsigned{i.penButtonCount},
                unsigned{i.expressKeyCount}, unsigned{i.softKeyCount}, unsigned{i.paramByte13}, unsigned{i.paramByte14},
                unsigned{i.paramByte15}, i.productId, i.vendorId, i.reportKind);
  return std::string("{") + numbers + ",\"oemCode\":" + JsonString(i.oemCode) + ",\"rdCode\":" + JsonString(i.rdCode) +
         ",\"firmwareDate\":" + JsonString(i.firmwareDate) +
         ",\"secondaryFirmwareDate\":" + JsonString(i.secondaryFirmwareDate) +
         ",\"productName\":" + JsonString(productName) + "}";
}

}  // namespace

std::string FormatRecordingTime(int64_t timeUs) {
  // A negative time could put a minus sign after the point, since % keeps the sign in C++.
  timeUs = std::max<int64_t>(timeUs, 0);
  char text[40];
  // 75000042 splits into 75 and 42 and gives 000075.000042. Without the zeros after the point, 42
  // microseconds would read as 0.42 s.
  std::snprintf(text, sizeof text, "%06" PRId64 ".%06" PRId64, timeUs / 1000000, timeUs % 1000000);
  return text;
}

std::string FormatRecordingHeader(const RecordingIdentity& id) {
  std::string out;
  if (id.ours) {
    out += "# ostrelix recording 1\n";
    if (!id.programVersion.empty()) out += "# ostrelix version " + OneLine(id.programVersion) + "\n";
    if (id.carrier) out += std::string("# ostrelix carrier ") + CarrierName(*id.carrier) + "\n";
    if (!id.started.empty()) out += "# ostrelix started " + OneLine(id.started) + "\n";
    if (!id.serial.empty()) out += "# ostrelix serial " + JsonString(std::string_view(id.serial)) + "\n";
    // An answer that is there but empty leaves just its index on the line, which keeps it apart
    // from "none".
    for (const auto& [index, answer] : id.answers) {
      out += "# ostrelix answer " + std::to_string(index);
      if (answer) {
        AppendHex(out, answer->data(), answer->size());
      } else {
        out += " none";
      }
      out += "\n";
    }
    if (id.info) out += "# ostrelix identity " + IdentityJson(*id.info, id.productName) + "\n";
    if (id.battery) out += "# ostrelix battery " + std::to_string(*id.battery) + "\n";
    if (id.descriptorBuilt) out += "# ostrelix descriptor built\n";
  }
  out += "D: 0\n";
  if (!id.reportDescriptor.empty()) {
    out += "R: " + std::to_string(id.reportDescriptor.size());
    AppendHex(out, id.reportDescriptor.data(), id.reportDescriptor.size());
    out += "\n";
  }
  if (!id.name.empty()) out += "N: " + OneLine(id.name) + "\n";
  if (!id.phys.empty()) out += "P: " + OneLine(id.phys) + "\n";
  if (id.hasIds) {
    char line[40];
    // Bus 3 with ids 0x1a2 and 0x6d gives "I: 3 01a2 006d": the ids are padded to four digits, the
    // bus is not.
    std::snprintf(line, sizeof line, "I: %x %04x %04x\n", unsigned{id.bus}, unsigned{id.vendorId},
                  unsigned{id.productId});
    out += line;
  }
  return out;
}

// Adds exactly one whole line and leaves the text before it alone, so a caller can note out.size()
// first and take the line back by resizing. The size is decimal, the bytes are hex.
void AppendEventLine(std::string& out, int64_t timeUs, const uint8_t* bytes, std::size_t size) {
  out += "E: ";
  out += FormatRecordingTime(timeUs);
  out.push_back(' ');
  out += std::to_string(size);
  AppendHex(out, bytes, size);
  out.push_back('\n');
}

std::string FormatEndLine(int64_t timeUs, std::string_view reason) {
  return "# ostrelix ended " + FormatRecordingTime(timeUs) + (reason.empty() ? "" : " " + OneLine(reason)) + "\n";
}

std::string FormatLostLine(uint64_t count) {
  return "# ostrelix lost " + std::to_string(count) + "\n";
}

std::string FormatStoppedLine(std::string_view why) {
  return "# ostrelix stopped " + OneLine(why) + "\n";
}

std::string FormatHidRecording(const HidRecording& r) {
  std::string out = FormatRecordingHeader(r.identity);
  // The recording holds one sum for its losses, without their places, so the line stands once
  // before the events.
  if (r.lostReports != 0) out += FormatLostLine(r.lostReports);
  for (std::size_t i = 0; i < r.reports.size(); ++i) {
    const auto bytes = r.reports.bytes(i);
    AppendEventLine(out, r.reports.timeUs(i), bytes.data(), bytes.size());
  }
  // Without an end time there is no end line, and endReason is left out with it.
  if (r.endedUs) out += FormatEndLine(*r.endedUs, r.endReason);
  return out;
}
