/*
 * Turns the text of a HID recording, one line at a time, into a HidRecording. Line counts and
 * trims each line, then sends it to HeaderLine for the shared format, which passes E: lines on to
 * EventLine, or to OurLine for the program's own comment lines. The first error is kept with its
 * line number and makes later calls return false. Finish must follow the last Line.
 * ParseHidRecording feeds lines from text in memory and LoadHidRecording from a file read in
 * chunks; both return the recording, or nothing and the reason.
 */
#include "record/HidRecordingReader.h"

#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "config/JsonReader.h"
#include "config/PrintableText.h"
#include "config/TextConversions.h"
#include "record/BoundedFile.h"

namespace {

constexpr long kMaxDevice = 65535;
constexpr uint64_t kMaxLost = 1'000'000'000'000'000;  // a sum that stays readable

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The text of a free-text field: control characters become spaces (as the
// writer does), then the ends are trimmed.
std::string FieldText(std::string_view rest) {
  std::string out(rest);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return std::string(Trim(out));
}

// Splits at blanks.
std::vector<std::string_view> Tokens(std::string_view s) {
  // The tokens are views into s, so they last no longer than the buffer holding the line; what is
  // kept in the recording has to be copied out.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A whole token as an unsigned number in the base, at most max.
template <typename T>
bool Number(std::string_view token, int base, T max, T* out) {
  if (token.empty() || token.front() == '+' || token.front() == '-') return false;
  uint64_t value = 0;
  // from_chars stops at the first character that is no digit of the base, so the end test is what
  // refuses "12x", or "0x12" in base 16. A value too big for 64 bits comes back in ec.
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, base);
  if (ec != std::errc() || end != token.data() + token.size() || value > static_cast<uint64_t>(max)) return false;
  *out = static_cast<T>(value);
  return true;
}

// One byte: one or two hexadecimal digits.
bool HexByte(std::string_view token, uint8_t* out) {
  // The length test refuses "007", which as a number would fit a byte.
  return token.size() <= 2 && Number<uint8_t>(token, 16, 0xFF, out);
}

std::string TooLate() {
  return "is beyond " + std::to_string(kMaxRecordingSeconds) +
         " seconds (about 115 days), the longest a recording may be";
}

enum class TimeRead { Ok, Malformed, TooLate };

// "seconds.microseconds": digits, optionally a point and 1 to 9 digits of
// fraction (cut to microseconds), at most kMaxRecordingSeconds.
TimeRead Time(std::string_view token, int64_t* us) {
  const std::size_t point = token.find('.');
  const std::string_view whole = token.substr(0, point);
  int64_t seconds = 0;
  // The bound leaves room for the multiplication below: the largest value let through is
  // 9223372036853, and that times 1000000 plus 999999 still fits an int64_t. The limit on a
  // recording's length is tested only at the end.
  if (!Number<int64_t>(whole, 10, std::numeric_limits<int64_t>::max() / 1'000'000 - 1, &seconds)) {
    // Digits beyond what a number holds are still a time, only too late.
    return !whole.empty() && std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; })
               ? TimeRead::TooLate
               : TimeRead::Malformed;
  }
  int64_t micros = 0;
  if (point != std::string_view::npos) {
    const std::string_view fraction = token.substr(point + 1);
    if (fraction.empty() || fraction.size() > 9 ||
        !std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return TimeRead::Malformed;
    }
    // Six digits are always taken, with zeros for missing ones: "1.25" gives 250000 and so 1250000
    // microseconds in all, while "1.1234567" gives 123456, its seventh digit dropped and not
    // rounded.
    for (std::size_t i = 0; i < 6; ++i) {
      micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
  }
  *us = seconds * 1'000'000 + micros;
  // The limit itself is allowed: 10000000.000000 passes and 10000000.000001 is too late.
  return *us > kMaxRecordingUs ? TimeRead::TooLate : TimeRead::Ok;
}

// "N b0 b1 ...": a count, then exactly that many bytes.
bool CountedBytes(const std::vector<std::string_view>& t, std::size_t first, std::size_t maxCount,
                  std::vector<uint8_t>* bytes, std::string* why) {
  std::size_t count = 0;
  if (first >= t.size() || !Number<std::size_t>(t[first], 10, maxCount, &count)) {
    *why = "a byte count from 0 to " + std::to_string(maxCount) + " first";
    return false;
  }
  // The subtraction cannot wrap, as first was found to be below t.size() above. For "0.5 2 0a 0b"
  // with first 1 there are 4 tokens, and 4 - 1 - 1 = 2 matches the count.
  if (t.size() - first - 1 != count) {
    *why = std::to_string(count) + " bytes announced, " + std::to_string(t.size() - first - 1) + " given";
    return false;
  }
  bytes->resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!HexByte(t[first + 1 + i], &(*bytes)[i])) {
      *why = "byte " + std::to_string(i + 1) + " (\"" + Printable(t[first + 1 + i], 16) +
             "\") is not two hexadecimal digits";
      return false;
    }
  }
  return true;
}

template <typename T>
T JsonNumber(const Json::Value& object, const char* key, T max) {
  // Reading a missing member of a const Json::Value gives a null value, so an absent key and an
  // explicit null both yield zero. The value must be an object, which OurLine tests before it
  // calls this.
  const Json::Value& v = object[key];
  if (v.isNull()) return T{};
  if (!v.isUInt64() || v.asUInt64() > static_cast<uint64_t>(max)) {
    // The text starts with the key because OurLine catches it and puts "ostrelix identity." in
    // front, giving for example "ostrelix identity.lpi: a whole number from 0 to 65535".
    throw std::runtime_error(std::string(key) + ": a whole number from 0 to " + std::to_string(max));
  }
  return static_cast<T>(v.asUInt64());
}

std::u16string JsonText(const Json::Value& object, const char* key) {
  const Json::Value& v = object[key];
  if (v.isNull()) return {};
  if (!v.isString()) throw std::runtime_error(std::string(key) + ": a text");
  return Utf8ToWide(v.asString());
}

// The JSON value of one of our lines: an identity object (one level of
// nesting) or a serial number's text. *why gives the column within the value.
std::optional<Json::Value> ParseJson(std::string_view text, std::string* why) {
  JsonError error;
  // strictRoot is off because a serial number is a bare JSON string, not an object or array.
  std::optional<Json::Value> value = ReadJson(
      text, {.allowComments = false, .strictRoot = false, .failIfExtra = true, .rejectDupKeys = true, .maxDepth = 4},
      &error);
  if (!value) {
    *why = "not JSON: ";
    if (error.line > 0) why->append("column " + std::to_string(error.column) + ": ");
    why->append(error.message);
  }
  return value;
}

}  // namespace

// Returns false so that a caller can fail and return in one statement. m_failed then stops Line
// before it counts further, which keeps the number in the message that of the faulty line.
bool HidRecordingReader::Fail(const std::string& message) {
  m_failed = true;
  m_error = "line " + std::to_string(m_lineNumber) + ": " + message;
  return false;
}

bool HidRecordingReader::CurrentIsFirst() {
  // The first device is fixed by the first line that carries data, not by D:, which merely sets
  // the current number. After "D: 1", "D: 0" and then an R: line, device 0 is the one kept. A
  // negative m_firstDevice means none is chosen yet.
  if (m_firstDevice < 0) m_firstDevice = m_currentDevice;
  return m_currentDevice == m_firstDevice;
}

bool HidRecordingReader::Line(std::string_view raw) {
  if (m_failed) return false;
  ++m_lineNumber;
  // The length is measured on the raw line, before trimming, so blanks and a carriage return count
  // too. LoadHidRecording relies on this to report an overlong line.
  if (raw.size() > kMaxLineLength) {
    return Fail("longer than " + std::to_string(kMaxLineLength) + " characters");
  }
  if (m_lineNumber == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);  // a byte-order mark
  const std::string_view line = Trim(raw);
  if (line.empty()) return true;
  if (line.front() == '#') {
    constexpr std::string_view kOurs = "# ostrelix ";
    // The prefix ends in a blank and the line is already trimmed, so "# ostrelix" with nothing
    // after it is an ordinary comment. Ordinary comments do not set m_sawRecordingLine, so a file
    // made of them alone is refused by Finish.
    if (line.starts_with(kOurs)) return OurLine(Trim(line.substr(kOurs.size())));
    return true;
  }
  // The colon must end the line or be followed by a blank: "E: 0.5 1 08" is a header line, "E:0.5
  // 1 08" is refused.
  if (line.size() >= 2 && line[0] >= 'A' && line[0] <= 'Z' && line[1] == ':' &&
      (line.size() == 2 || IsBlank(line[2]))) {
    return HeaderLine(line[0], Trim(line.substr(2)));
  }
  return Fail("not a line of a HID recording (\"# comment\", or \"R:\", \"N:\", \"P:\", \"I:\", \"D:\", \"E:\" ...)");
}

bool HidRecordingReader::HeaderLine(char key, std::string_view rest) {
  RecordingIdentity& id = m_recording.identity;
  std::string why;
  const std::vector<std::string_view> t = Tokens(rest);
  switch (key) {
    case 'D': {
      long device = 0;
      if (t.size() != 1 || !Number<long>(t[0], 10, kMaxDevice, &device)) {
        return Fail("D: a device number from 0 to " + std::to_string(kMaxDevice));
      }
      m_sawRecordingLine = true;
      m_currentDevice = device;
      return true;
    }
    case 'E':
      m_sawRecordingLine = true;
      return EventLine(rest);
    case 'R': {
      m_sawRecordingLine = true;
      std::vector<uint8_t> bytes;
      // The bytes are parsed before the device is looked at, so a malformed line of a further
      // device also fails the file, though its data would be dropped.
      if (!CountedBytes(t, 0, RecordedReports::kMaxReportSize, &bytes, &why)) return Fail("R: " + why);
      if (CurrentIsFirst()) id.reportDescriptor = std::move(bytes);
      return true;
    }
    case 'N':
      m_sawRecordingLine = true;
      if (CurrentIsFirst()) id.name = FieldText(rest);
      return true;
    case 'P':
      m_sawRecordingLine = true;
      if (CurrentIsFirst()) id.phys = FieldText(rest);
      return true;
    case 'I': {
      m_sawRecordingLine = true;
      uint16_t bus = 0, vendor = 0, product = 0;
      if (t.size() != 3 || !Number<uint16_t>(t[0], 16, 0xFFFF, &bus) || !Number<uint16_t>(t[1], 16, 0xFFFF, &vendor) ||
          !Number<uint16_t>(t[2], 16, 0xFFFF, &product)) {
        return Fail("I: bus, vendor and product, each hexadecimal up to ffff (\"I: 3 256c 006d\")");
      }
      if (CurrentIsFirst()) {
        id.hasIds = true;
        id.bus = bus;
        id.vendorId = vendor;
        id.productId = product;
      }
      return true;
    }
    default:
      // m_sawRecordingLine stays as it was, so unknown letters alone do not make the text a
      // recording.
      return true;  // a header line of another tool
  }
}

bool HidRecordingReader::EventLine(std::string_view rest) {
  const std::vector<std::string_view> t = Tokens(rest);
  int64_t us = 0;
  const TimeRead time = t.empty() ? TimeRead::Malformed : Time(t[0], &us);
  if (time == TimeRead::TooLate) return Fail("E: the time " + TooLate());
  if (time != TimeRead::Ok) {
    return Fail("E: the time first, as seconds.microseconds (\"E: 000001.250000 12 08 ...\")");
  }
  std::vector<uint8_t> bytes;
  std::string why;
  if (!CountedBytes(t, 1, RecordedReports::kMaxReportSize, &bytes, &why)) return Fail("E: " + why);
  // CountedBytes accepts a count of 0, as in "E: 0.5 0", but RecordedReports requires at least one
  // byte per report.
  if (bytes.empty()) return Fail("E: a report of at least one byte");
  if (CurrentIsFirst()) {
    m_recording.reports.Add(us, bytes.data(), bytes.size());
  } else {
    ++m_recording.otherDeviceReports;
  }
  return true;
}

bool HidRecordingReader::OurLine(std::string_view rest) {
  RecordingIdentity& id = m_recording.identity;
  m_sawRecordingLine = true;
  id.ours = true;
  const std::size_t space = rest.find_first_of(" \t");
  const std::string_view key = rest.substr(0, space);
  // A key with no value leaves space at npos; the key is then the whole rest, and the value must
  // be set to empty here because substr(npos) would throw.
  const std::string_view value = space == std::string_view::npos ? std::string_view() : Trim(rest.substr(space));
  const std::vector<std::string_view> t = Tokens(value);
  std::string why;
  if (key == "recording" || key == "version" || key == "started") {
    if (key == "version") id.programVersion = FieldText(value);
    if (key == "started") id.started = FieldText(value);
    return true;
  }
  if (key == "carrier") {
    const auto carrier = CarrierFromName(value);
    if (!carrier) return Fail("ostrelix carrier: hid, usb or ble");
    id.carrier = carrier;
    return true;
  }
  if (key == "serial") {
    const auto json = ParseJson(value, &why);
    if (!json || !json->isString()) return Fail("ostrelix serial: a JSON text (\"...\")");
    id.serial = json->asString();
    return true;
  }
  if (key == "answer") {
    int index = 0;
    if (t.empty() || !Number<int>(t[0], 10, 255, &index)) {
      return Fail("ostrelix answer: the string index (0 to 255) first");
    }
    if (t.size() == 2 && t[1] == "none") {
      // "answer 7 none" stores an entry without bytes, which marks a failed request and differs
      // from having no entry for 7. A later line for the same index replaces the earlier one.
      id.answers[index] = std::nullopt;
      return true;
    }
    if (t.size() - 1 > RecordedReports::kMaxReportSize) return Fail("ostrelix answer: too many bytes");
    std::vector<uint8_t> bytes(t.size() - 1);
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (!HexByte(t[i], &bytes[i - 1])) {
        return Fail("ostrelix answer " + std::to_string(index) + ": byte " + std::to_string(i) +
                    " is not two hexadecimal digits (or \"none\" for a failed request)");
      }
    }
    id.answers[index] = std::move(bytes);
    return true;
  }
  if (key == "identity") {
    const auto json = ParseJson(value, &why);
    if (!json) return Fail("ostrelix identity: " + why);
    if (!json->isObject()) return Fail("ostrelix identity: a JSON object");
    try {
      DeviceInfo info;
      const Json::Value& o = *json;
      info.maxX = JsonNumber<uint32_t>(o, "maxX", 0xFFFFFF);
      info.maxY = JsonNumber<uint32_t>(o, "maxY", 0xFFFFFF);
      info.maxPressure = JsonNumber<uint16_t>(o, "maxPressure", 0xFFFF);
      info.lpi = JsonNumber<uint16_t>(o, "lpi", 0xFFFF);
      info.penButtonCount = JsonNumber<uint16_t>(o, "penButtonCount", 0xFFFF);
      info.expressKeyCount = JsonNumber<uint16_t>(o, "expressKeyCount", 0xFFFF);
      info.softKeyCount = JsonNumber<uint16_t>(o, "softKeyCount", 0xFFFF);
      info.paramByte13 = JsonNumber<uint8_t>(o, "paramByte13", 0xFF);
      info.paramByte14 = JsonNumber<uint8_t>(o, "paramByte14", 0xFF);
      info.paramByte15 = JsonNumber<uint8_t>(o, "paramByte15", 0xFF);
      info.productId = JsonNumber<uint32_t>(o, "productId", 0xFFFFFFFF);
      info.vendorId = JsonNumber<uint32_t>(o, "vendorId", 0xFFFFFFFF);
      info.reportKind = JsonNumber<uint32_t>(o, "reportKind", 1);
      info.oemCode = JsonText(o, "oemCode");
      info.rdCode = JsonText(o, "rdCode");
      info.firmwareDate = JsonText(o, "firmwareDate");
      info.secondaryFirmwareDate = JsonText(o, "secondaryFirmwareDate");
      id.productName = JsonText(o, "productName");
      // Stored only after each field was read, so a bad one leaves id.info unset.
      id.info = std::move(info);
    } catch (const std::exception& e) {
      return Fail(std::string("ostrelix identity.") + e.what());
    }
    return true;
  }
  if (key == "battery") {
    int level = 0;
    if (t.size() != 1 || !Number<int>(t[0], 10, 100, &level)) return Fail("ostrelix battery: a percentage, 0 to 100");
    id.battery = level;
    return true;
  }
  if (key == "descriptor") {
    if (value != "built") return Fail("ostrelix descriptor: \"built\"");
    id.descriptorBuilt = true;
    return true;
  }
  if (key == "ended") {
    int64_t us = 0;
    const TimeRead time = t.empty() ? TimeRead::Malformed : Time(t[0], &us);
    if (time == TimeRead::TooLate) return Fail("ostrelix ended: the time " + TooLate());
    if (time != TimeRead::Ok) return Fail("ostrelix ended: the time first, as seconds.microseconds");
    m_recording.endedUs = us;
    // value is trimmed, so its first token starts at offset 0 and the reason is what follows that
    // token: for "12.5 disconnected" the cut is at 4, and FieldText removes the blank left in
    // front.
    m_recording.endReason = FieldText(value.substr(t[0].size()));
    return true;
  }
  if (key == "lost") {
    uint64_t count = 0;
    if (t.size() != 1 || !Number<uint64_t>(t[0], 10, kMaxLost, &count)) {
      return Fail("ostrelix lost: a count of reports");
    }
    // Several such lines add up. Both terms are at most kMaxLost, so the sum cannot overflow
    // before it is capped.
    m_recording.lostReports = std::min(m_recording.lostReports + count, kMaxLost);
    return true;
  }
  return true;  // "stopped" and lines of later versions: comments
}

bool HidRecordingReader::Finish() {
  if (m_failed) return false;
  // Set directly and not through Fail, because this fault belongs to the whole text and not to one
  // line.
  if (!m_sawRecordingLine) {
    m_error = "not a HID recording: no D:, R:, N:, I: or E: line";
    m_failed = true;
    return false;
  }
  m_recording.reports.ShrinkToFit();
  return true;
}

std::optional<HidRecording> ParseHidRecording(std::string_view text, std::string* error) {
  HidRecordingReader reader;
  bool ok = true;
  while (ok && !text.empty()) {
    const std::size_t end = text.find('\n');
    ok = reader.Line(text.substr(0, end));
    // Skips the newline as well, so a text that ends in one does not produce an extra empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (ok && reader.Finish()) return std::move(reader.recording());
  if (error != nullptr) *error = reader.error();
  return std::nullopt;
}

std::optional<HidRecording> LoadHidRecording(const std::string& path, std::string* error) {
  BoundedFileReader file;
  if (!file.Open(path, HidRecordingReader::kMaxFileBytes, error)) return std::nullopt;
  HidRecordingReader reader;
  std::string pending;  // the start of a line whose end has not been read yet
  std::vector<char> chunk(65536);
  for (;;) {
    const long n = file.Read(chunk.data(), chunk.size(), error);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    std::string_view data(chunk.data(), static_cast<std::size_t>(n));
    for (std::size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
      bool ok = true;
      // A line that lies wholly within the chunk is passed on without a copy. One split as "E: 0.5
      // 1" and " 08" over two chunks is joined in pending first, and pending is cleared for the
      // next.
      if (pending.empty()) {
        ok = reader.Line(data.substr(0, end));
      } else {
        pending.append(data.substr(0, end));
        ok = reader.Line(pending);
        pending.clear();
      }
      if (!ok) {
        if (error != nullptr) *error = reader.error();
        return std::nullopt;
      }
      data.remove_prefix(end + 1);
    }
    // Bounds the memory held for an unfinished line: without this test a file with no newline
    // would gather in pending up to the file limit.
    if (pending.size() + data.size() > HidRecordingReader::kMaxLineLength + 1) {
      reader.Line(std::string(HidRecordingReader::kMaxLineLength + 1, ' '));  // names the line
      if (error != nullptr) *error = reader.error();
      return std::nullopt;
    }
    pending.append(data);
  }
  // The last line may lack its newline and is then still in pending. When pending is empty, no
  // line is fed, and Finish alone decides.
  if ((!pending.empty() && !reader.Line(pending)) || !reader.Finish()) {
    if (error != nullptr) *error = reader.error();
    return std::nullopt;
  }
  return std::move(reader.recording());
}
