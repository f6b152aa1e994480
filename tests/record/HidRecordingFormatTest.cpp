// The HID recording format: what the writer puts out, what the reader takes
// (our files, files in the shape other tools write, broken lines), and the
// round trip between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "record/HidRecordingReader.h"
#include "record/HidRecordingWriter.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One report in a form that is easy to list in a table and compare: its time in microseconds from
// the start of the recording, and its bytes.
struct Event {
  int64_t us;
  Bytes bytes;
};

// Builds the packed container by copying each event in through Add, in the order given. Events
// below does the reverse.
RecordedReports Reports(const std::vector<Event>& events) {
  RecordedReports reports;
  for (const Event& e : events) reports.Add(e.us, e.bytes.data(), e.bytes.size());
  return reports;
}

// Copies every report out of the container, so a failed comparison can be narrowed down to one
// report's time or bytes.
std::vector<Event> Events(const RecordedReports& reports) {
  std::vector<Event> out;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto b = reports.bytes(i);
    out.push_back({reports.timeUs(i), Bytes(b.begin(), b.end())});
  }
  return out;
}

// Sets most fields to differing values, so that two swapped fields would show. The key counts,
// paramByte13, paramByte14 and reportKind keep their defaults, and the expected text below shows
// those as 0.
DeviceInfo SampleInfo() {
  DeviceInfo info;
  info.maxX = 32767;
  info.maxY = 32767;
  info.maxPressure = 16383;
  info.lpi = 5080;
  info.penButtonCount = 2;
  info.paramByte15 = 7;
  info.oemCode = u"OX02";
  info.rdCode = u"U7b3";
  info.firmwareDate = u"260915";
  info.secondaryFirmwareDate = u"260101";
  info.productId = 0x70;
  info.vendorId = 0x256C;
  return info;
}

// One of ours, every field set.
HidRecording SampleRecording() {
  HidRecording r;
  RecordingIdentity& id = r.identity;
  id.ours = true;
  id.carrier = Carrier::Usb;
  id.programVersion = "0.1.0";
  id.started = "2026-12-15T10:07:44.120Z";
  id.serial = "SN 42";
  id.answers[200] = Bytes{0x10, 0x20};
  // Index 223 was asked and gave nothing; the writer puts it out as "none", not as an empty list
  // of bytes.
  id.answers[223] = std::nullopt;
  id.info = SampleInfo();
  id.productName = u"Virtual Vendor Tablet";
  id.battery = 85;
  id.reportDescriptor = {0x05, 0x0D};
  id.name = "Virtual Vendor Tablet";
  id.hasIds = true;
  id.bus = HidBus::kUsb;
  id.vendorId = 0x256C;
  id.productId = 0x0070;
  r.reports = Reports({{0, {0x08, 0x80}}, {1'250'000, {0x08, 0x81, 0xFF}}});
  // The end lies after the last report, 1.25 s in, because a connection can stay open without
  // sending anything.
  r.endedUs = 2'500'000;
  r.endReason = "disconnected";
  return r;
}

TEST(HidRecordingWriter, WritesTheFormatExactly) {
  const std::string expected =
      "# ostrelix recording 1\n"
      "# ostrelix version 0.1.0\n"
      "# ostrelix carrier usb\n"
      "# ostrelix started 2026-12-15T10:07:44.120Z\n"
      "# ostrelix serial \"SN 42\"\n"
      "# ostrelix answer 200 10 20\n"
      "# ostrelix answer 223 none\n"
      "# ostrelix identity {\"maxX\":32767,\"maxY\":32767,\"maxPressure\":16383,\"lpi\":5080,\"penButtonCount\":2,"
      "\"expressKeyCount\":0,\"softKeyCount\":0,\"paramByte13\":0,\"paramByte14\":0,\"paramByte15\":7,"
      "\"productId\":112,\"vendorId\":9580,\"reportKind\":0,\"oemCode\":\"OX02\",\"rdCode\":\"U7b3\","
      "\"firmwareDate\":\"260915\",\"secondaryFirmwareDate\":\"260101\",\"productName\":\"Virtual Vendor Tablet\"}\n"
      "# ostrelix battery 85\n"
      "D: 0\n"
      "R: 2 05 0d\n"
      "N: Virtual Vendor Tablet\n"
      "I: 3 256c 0070\n"
      "E: 000000.000000 2 08 80\n"
      "E: 000001.250000 3 08 81 ff\n"
      "# ostrelix ended 000002.500000 disconnected\n";
  EXPECT_EQ(FormatHidRecording(SampleRecording()), expected);
}

// The format is line based, so a line break inside a text would start a new line with a meaning of
// its own. Plain header fields get a space in its place, and the quoted JSON texts get an escape,
// which can be undone on reading.
TEST(HidRecordingWriter, KeepsEveryFieldOnItsLine) {
  HidRecording r;
  // If the break got through, the rest of this name would be read as a valid report of one byte.
  r.identity.name = "Pen\nE: 0.0 1 08";
  r.identity.phys = "usb\r1";
  r.identity.ours = true;
  r.identity.serial = "a\"b\\c\nd";
  r.identity.info = DeviceInfo{};
  r.identity.info->rdCode = u"\"\\\n\u00e9";
  // The x is no hexadecimal digit, so it ends the escape and stays a letter of its own. The lone
  // surrogate has no UTF-8 form and is written as U+FFFD.
  r.identity.productName = u"\xD800x";  // an unpaired surrogate
  const std::string text = FormatHidRecording(r);
  EXPECT_NE(text.find("N: Pen E: 0.0 1 08\n"), std::string::npos) << text;
  EXPECT_NE(text.find("P: usb 1\n"), std::string::npos);
  EXPECT_NE(text.find("# ostrelix serial \"a\\\"b\\\\c\\u000ad\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"rdCode\":\"\\\"\\\\\\u000a\\u00e9\""), std::string::npos);
  EXPECT_NE(text.find("\"productName\":\"\\ufffdx\""), std::string::npos);
  std::string error;
  const auto back = ParseHidRecording(text, &error);
  ASSERT_TRUE(back) << error;
  // Proves that the report hidden in the name stayed part of the name.
  EXPECT_TRUE(back->reports.empty());
  // Quotes, backslashes and line breaks in JSON texts come back unchanged, unlike the breaks in
  // name and phys, which are lost.
  EXPECT_EQ(back->identity.serial, r.identity.serial);
  EXPECT_EQ(back->identity.info->rdCode, r.identity.info->rdCode);
  // The surrogate can't be restored: the replacement character is what was stored.
  EXPECT_EQ(back->identity.productName, u"\uFFFDx");
}

// --- Reading files as other tools write them.

struct ReadCase {
  const char* name;
  std::string text;
  // Compared as a whole, so a field the text doesn't mention has to keep its default.
  RecordingIdentity identity;
  std::vector<Event> events;
  // Reports in the file that belong to a device other than the first. They are counted but not
  // kept.
  uint64_t otherDeviceReports = 0;
};

RecordingIdentity Ids(const char* name, uint16_t bus, uint16_t vendor, uint16_t product, Bytes descriptor) {
  RecordingIdentity id;
  id.name = name;
  id.hasIds = true;
  id.bus = bus;
  id.vendorId = vendor;
  id.productId = product;
  id.reportDescriptor = std::move(descriptor);
  return id;
}

// A twelve-byte report; the first table case spells out the same bytes in hexadecimal, and the
// large file at the end repeats them.
const Bytes kPen{0x08, 0x81, 0x10, 0x27, 0x20, 0x4E, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};

std::vector<ReadCase> ReadCases() {
  RecordingIdentity pen = Ids("Tablet Pen", HidBus::kUsb, 0x256C, 0x006D, {0x05, 0x0D, 0x09, 0x02});
  // Every case compared with this identity has to carry the same P line, or the comparison of the
  // whole identity fails.
  pen.phys = "usb-0000:00:14.0-1/input0";
  // The loose case shows how times are read: a short fraction is filled up, so 0.5 is 500'000 us,
  // and digits past the sixth are cut, so 1.1234567 is 1'123'456 us. Times needn't rise from line
  // to line, and a single hexadecimal digit counts as a byte. In the case with several devices a D
  // line switches the device for the lines after it: device 0 keeps its two reports, and the two
  // of device 1 are only counted.
  return {
      {"the common shape",
       "# Tablet Pen\n"
       "# 0x05, 0x0d,  // Usage Page (Digitizers)\n"
       "R: 4 05 0d 09 02\n"
       "N: Tablet Pen\n"
       "P: usb-0000:00:14.0-1/input0\n"
       "I: 3 256c 006d\n"
       "# ReportID: 8 / Tip Switch: 1\n"
       "E: 000000.000000 12 08 81 10 27 20 4e 00 10 00 00 00 00\n"
       "E: 000000.005012 12 08 81 10 27 20 4e 00 10 00 00 00 00\n",
       pen,
       {{0, kPen}, {5012, kPen}}},
      {"CR LF line ends, a byte-order mark, blank lines, no end of the last line",
       "\xEF\xBB\xBFR: 4 05 0d 09 02\r\n\r\nN: Tablet Pen\r\nP: usb-0000:00:14.0-1/input0\r\nI: 3 256c 006d\r\n"
       "E: 000003.000001 1 08\r\nE: 000003.000002 1 07",
       pen,
       {{3'000'001, {0x08}}, {3'000'002, {0x07}}}},
      {"header lines of other tools and tabs are skipped",
       "X: something new\nR: 4 05 0d 09 02\nN:\tTablet Pen  \nP: usb-0000:00:14.0-1/input0\nI: 3\t256C 6D\n"
       "Z:\nE: 0.5\t1  0A\n",
       pen,
       {{500'000, {0x0A}}}},
      {"times and bytes written loosely",
       "I: 5 256c 90\nE: 2 1 8\nE: 0.000001 2 c1 F\nE: 1.1234567 1 00\n",
       Ids("", HidBus::kBluetooth, 0x256C, 0x0090, {}),
       {{2'000'000, {0x08}}, {1, {0xC1, 0x0F}}, {1'123'456, {0x00}}}},
      {"several devices: the first one's header and reports",
       "D: 0\nR: 4 05 0d 09 02\nN: Tablet Pen\nP: usb-0000:00:14.0-1/input0\nI: 3 256c 006d\n"
       "D: 1\nR: 2 05 01\nN: Mouse\nI: 3 1234 5678\n"
       "D: 0\nE: 0.1 1 08\nD: 1\nE: 0.2 1 01\nE: 0.3 1 01\nD: 0\nE: 0.4 1 07\n",
       pen,
       {{100'000, {0x08}}, {400'000, {0x07}}},
       2},
      {"reports only", "E: 0.25 3 80 01 00\n", RecordingIdentity{}, {{250'000, {0x80, 0x01, 0x00}}}},
  };
}

// Runs each text through the parser and compares everything that comes out, the values that must
// stay unset included.
TEST(HidRecordingReader, ReadsFilesInTheShapeOtherToolsWrite) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto r = ParseHidRecording(c.text, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->identity, c.identity);
    const auto events = Events(r->reports);
    // Has to be fatal: the loop below indexes both lists by the same number.
    ASSERT_EQ(events.size(), c.events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].us, c.events[i].us) << "report " << i;
      EXPECT_EQ(events[i].bytes, c.events[i].bytes) << "report " << i;
    }
    EXPECT_EQ(r->otherDeviceReports, c.otherDeviceReports);
    // Without our own first comment line a file isn't taken as ours, even though other comments
    // are present.
    EXPECT_FALSE(r->identity.ours);
    // These texts have no line that gives an end, and the parser must not make one up from the
    // last report.
    EXPECT_FALSE(r->endedUs);
  }
}

// Appends lines to a finished recording to show how the parser treats them: counts on several lost
// lines add up, and a line of ours with an unknown keyword is passed over, so a file with later
// additions stays readable.
TEST(HidRecordingReader, ReadsOurCommentLines) {
  const std::string text = FormatHidRecording(SampleRecording()) + "# ostrelix lost 3\n# ostrelix lost 4\n" +
                           "# ostrelix stopped at the size limit\n# ostrelix something-later 1 2 3\n";
  std::string error;
  const auto r = ParseHidRecording(text, &error);
  ASSERT_TRUE(r) << error;
  const RecordingIdentity& id = r->identity;
  EXPECT_TRUE(id.ours);
  EXPECT_EQ(id.carrier, Carrier::Usb);
  EXPECT_EQ(id.programVersion, "0.1.0");
  EXPECT_EQ(id.serial, "SN 42");
  ASSERT_EQ(id.answers.size(), 2u);
  EXPECT_EQ(id.answers.at(200), (Bytes{0x10, 0x20}));
  // Uses at, which throws if the index is missing, so this tells "none" apart from never asked.
  EXPECT_FALSE(id.answers.at(223).has_value());
  EXPECT_EQ(id.info, SampleInfo());
  EXPECT_EQ(id.productName, u"Virtual Vendor Tablet");
  EXPECT_EQ(id.battery, 85);
  EXPECT_EQ(r->endedUs, 2'500'000);
  EXPECT_EQ(r->endReason, "disconnected");
  // The two appended lines together: 3 + 4.
  EXPECT_EQ(r->lostReports, 7u);
}

TEST(HidRecordingReader, RefusesBrokenLinesNamingThem) {
  // A few rows mark borders with what is accepted elsewhere. An unknown capital letter with a
  // colon and a space is skipped, but "e:" or a missing space after the colon is refused. Seven
  // decimals in a time are cut to six, but ten are refused. A count of 0 is within the stated
  // range, yet a report needs at least one byte. A text without a single header or report line
  // isn't a recording, even if every line in it is a valid comment.
  const struct {
    std::string text;
    const char* error;  // the start of the message
  } cases[] = {
      {"E: abc 1 08", "line 1: E: the time first"},
      {"E: -1.0 1 08", "line 1: E: the time first"},
      {"E: 1.2.3 1 08", "line 1: E: the time first"},
      {"E: 0.1234567890 1 08", "line 1: E: the time first"},
      {"E: 0. 1 08", "line 1: E: the time first"},
      {"E:", "line 1: E: the time first"},
      // Times beyond the longest recording (10,000,000 s), however many digits.
      {"E: 10000000.000001 1 08",
       "line 1: E: the time is beyond 10000000 seconds (about 115 days), the longest a recording may be"},
      {"E: 999999999.999999 1 08", "line 1: E: the time is beyond 10000000 seconds"},
      {"E: 99999999999999999999999 1 08", "line 1: E: the time is beyond 10000000 seconds"},
      {"R: 1 05\nE: 0.5 1 08\n# ostrelix ended 10000001.0 disconnected", "line 3: ostrelix ended: the time is beyond"},
      {"E: 0.1 3 08 81", "line 1: E: 3 bytes announced, 2 given"},
      {"E: 0.1 1 08 81", "line 1: E: 1 bytes announced, 2 given"},
      {"E: 0.1 2 08 zz", "line 1: E: byte 2 (\"zz\") is not two hexadecimal digits"},
      {"E: 0.1 2 08 123", "line 1: E: byte 2 (\"123\") is not two hexadecimal digits"},
      {"E: 0.1 2 08 -1", "line 1: E: byte 2"},
      // An ESC sequence in a bad token is echoed escaped, never raw.
      {"E: 0.1 2 08 \x1b[", "line 1: E: byte 2 (\"\\x1b[\") is not two hexadecimal digits"},
      {"E: 0.1 0", "line 1: E: a report of at least one byte"},
      {"E: 0.1 x 08", "line 1: E: a byte count from 0 to 4096 first"},
      {"E: 0.1 4097", "line 1: E: a byte count from 0 to 4096 first"},
      {"R: 2 05", "line 1: R: 2 bytes announced, 1 given"},
      {"I: 3 256c", "line 1: I: bus, vendor and product"},
      {"I: 3 1256c 006d", "line 1: I: bus, vendor and product"},
      {"I: 3 256c 006d 1", "line 1: I: bus, vendor and product"},
      {"D: one", "line 1: D: a device number"},
      {"hello", "line 1: not a line of a HID recording"},
      {"e: 0.1 1 08", "line 1: not a line of a HID recording"},
      {"E:0.1 1 08", "line 1: not a line of a HID recording"},
      {"# ostrelix carrier serial", "line 1: ostrelix carrier: hid, usb or ble"},
      {"# ostrelix answer 300 01", "line 1: ostrelix answer: the string index"},
      {"# ostrelix answer 200 0g", "line 1: ostrelix answer 200: byte 1 is not two hexadecimal digits"},
      {"# ostrelix identity {", "line 1: ostrelix identity: not JSON"},
      {"# ostrelix identity []", "line 1: ostrelix identity: a JSON object"},
      {"# ostrelix identity {\"maxX\": -1}", "line 1: ostrelix identity.maxX: a whole number from 0 to 16777215"},
      {"# ostrelix identity {\"lpi\": 70000}", "line 1: ostrelix identity.lpi: a whole number from 0 to 65535"},
      {"# ostrelix identity {\"rdCode\": 5}", "line 1: ostrelix identity.rdCode: a text"},
      {"# ostrelix identity {\"maxX\": 1} x", "line 1: ostrelix identity: not JSON"},
      {"# ostrelix battery 101", "line 1: ostrelix battery: a percentage"},
      {"# ostrelix serial SN42", "line 1: ostrelix serial: a JSON text"},
      {"# ostrelix ended soon", "line 1: ostrelix ended: the time first"},
      {"# ostrelix lost many", "line 1: ostrelix lost: a count of reports"},
      {"R: 1 05\r\nN: Pen\r\n\r\nE: 0.1 1 8 9\r\n", "line 4: E: 1 bytes announced, 2 given"},
      {"E: 0.1 1 " + std::string(70000, '0'), "line 1: longer than 65536 characters"},
      {"", "not a HID recording"},
      {"# only\n# comments\n\n", "not a HID recording"},
  };
  for (const auto& c : cases) {
    // Shortened because one case is more than 70000 characters long.
    SCOPED_TRACE(c.text.substr(0, 60));
    std::string error;
    EXPECT_FALSE(ParseHidRecording(c.text, &error));
    // Only the start is compared, so a row may leave out the end of a long message. The text
    // actually received is printed on failure.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
}

// --- The round trip: what the writer puts out, the reader gives back.

TEST(HidRecordingFormat, RoundTripKeepsReportsAndIdentity) {
  // Each case changes what the others leave plain: our full identity, texts and gaps that are hard
  // to write, and a foreign file at the limits.
  std::vector<std::pair<const char*, HidRecording>> cases;
  cases.emplace_back("ours, every field", SampleRecording());
  {
    HidRecording r = SampleRecording();
    r.identity.carrier = Carrier::Ble;
    r.identity.bus = HidBus::kBluetooth;
    // An empty answer and no answer are different things, and both have to survive the text form.
    r.identity.answers = {{200, Bytes{0xCD, 0xC8, 1, 2}}, {201, Bytes{}}, {209, std::nullopt}};
    // U+1F58A takes two UTF-16 units, which have to come back as the same pair and not as two
    // replacement characters.
    r.identity.info->oemCode = u"\u00d6X\U0001F58A";  // beyond ASCII, a surrogate pair among it
    r.identity.productName = u"Stift \"Pro\" \\ 2";
    r.identity.serial = "Ser,ial \"7\"";
    r.identity.battery.reset();
    // The end time stays set, so the ended line is written with nothing after the time.
    r.endReason.clear();
    r.lostReports = 12;
    cases.emplace_back("Bluetooth, odd texts, lost reports", r);
  }
  {
    HidRecording r;
    r.identity = Ids("Pen", HidBus::kUsb, 1, 2, {0xC0});
    Bytes big(RecordedReports::kMaxReportSize);
    // The cast keeps the low byte: index 37 gives 259, stored as 3. The varying pattern shows up a
    // byte that is lost or moved.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    // Sits exactly on both limits, which are inclusive. The refusal table above covers the values
    // just beyond them.
    r.reports = Reports({{0, {1}}, {kMaxRecordingUs, big}});  // the largest time a reader takes
    cases.emplace_back("another tool's, the largest report and time", r);
  }
  for (const auto& [name, recording] : cases) {
    SCOPED_TRACE(name);
    const std::string text = FormatHidRecording(recording);
    std::string error;
    const auto back = ParseHidRecording(text, &error);
    ASSERT_TRUE(back) << error << "\n" << text.substr(0, 2000);
    // Compared field by field rather than as a whole recording, so a failure names the part that
    // was lost.
    EXPECT_EQ(back->identity, recording.identity);
    EXPECT_TRUE(back->reports == recording.reports);
    EXPECT_EQ(Events(back->reports).size(), recording.reports.size());
    EXPECT_EQ(back->endedUs, recording.endedUs);
    EXPECT_EQ(back->endReason, recording.endReason);
    EXPECT_EQ(back->lostReports, recording.lostReports);
    // Writing the parsed recording again must give the same text, which also catches a loss the
    // comparisons above would miss.
    EXPECT_EQ(FormatHidRecording(*back), text);
  }
}

// Repeats the parser's promises for the route through a file, which is read in pieces, and adds
// the failures only a file can have.
TEST(HidRecordingFormat, LoadsFromAFileLikeFromText) {
  TempFolder folder;
  std::string text = FormatHidRecording(SampleRecording());
  // Enough reports that lines cross the reader's chunks.
  HidRecording many = SampleRecording();
  // A line for this report takes 56 characters, so 5000 of them make about 280'000. Their times
  // lie after the recorded end of 2.5 s, and the reader accepts that.
  for (int i = 0; i < 5000; ++i) many.reports.Add(3'000'000 + i, kPen.data(), kPen.size());
  text = FormatHidRecording(many);
  WriteFile(folder / "a.hid", text);
  std::string error;
  const auto loaded = LoadHidRecording(folder / "a.hid", &error);
  ASSERT_TRUE(loaded) << error;
  // Compares the whole recording, so a report damaged where two chunks meet is caught wherever it
  // lies.
  EXPECT_TRUE(*loaded == many);

  // The bad line comes last, after everything else was read well, and still nothing is returned.
  WriteFile(folder / "broken.hid", text + "E: 9.0 2 08\n");
  EXPECT_FALSE(LoadHidRecording(folder / "broken.hid", &error));
  const auto lines = std::count(text.begin(), text.end(), '\n');
  // The text ends with a line break, so the added line's number is the count of breaks plus one.
  // The count has to be right across all chunks.
  EXPECT_EQ(error, "line " + std::to_string(lines + 1) + ": E: 2 bytes announced, 1 given");

  // The second line never ends, so the limit has to act while the line is still being gathered,
  // not once its end is found.
  WriteFile(folder / "long.hid", "E: 0.1 1 08\nE: 0.2 1 " + std::string(200000, '0'));
  EXPECT_FALSE(LoadHidRecording(folder / "long.hid", &error));
  EXPECT_EQ(error, "line 2: longer than 65536 characters");

  // A folder is refused by kind, with its own message, before any line is read.
  EXPECT_FALSE(LoadHidRecording(folder.path(), &error));
  EXPECT_EQ(error, folder.path() + " is not a regular file");
  EXPECT_FALSE(LoadHidRecording(folder / "missing.hid", &error));
  // Only the start is fixed here; whatever follows the path is left open.
  EXPECT_TRUE(error.starts_with("cannot open " + folder / "missing.hid")) << error;
}

}  // namespace
