#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/HidRecording.h"

// Reads the HID recording format (see HidRecording.h) line by line, as other
// tools write it too: CR LF or LF line ends, blank lines, comments, any
// header line it does not know ("X: ...") skipped, several devices (only the
// first device's header and reports are kept; D: lines say which device the
// lines below belong to). Our own comment lines ("# ostrelix ...") are read
// strictly, since the replay takes the tablet's identity from them.
//
// A line that is none of these, or a known line with a mistake, stops the
// reading with a message naming the line, e.g. "line 7: E: 12 bytes
// announced, 11 given".
class HidRecordingReader {
 public:
  static constexpr std::size_t kMaxLineLength = 65536;
  static constexpr uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

  // One line, without its "\n" (a trailing "\r" is allowed). False on a
  // mistake (error() says which); every later call then fails too.
  bool Line(std::string_view line);
  // At the end of the text: false when nothing in it was a recording line.
  bool Finish();

  const std::string& error() const { return m_error; }
  int lineNumber() const { return m_lineNumber; }
  HidRecording& recording() { return m_recording; }

 private:
  bool Fail(const std::string& message);
  bool OurLine(std::string_view rest);
  bool HeaderLine(char key, std::string_view rest);
  bool EventLine(std::string_view rest);
  // Whether lines of the current device are kept (the first device's).
  bool CurrentIsFirst();

  HidRecording m_recording;
  std::string m_error;
  int m_lineNumber = 0;
  bool m_failed = false;
  bool m_sawRecordingLine = false;
  long m_currentDevice = 0;
  long m_firstDevice = -1;
};

// The whole text at once. Nothing on a mistake, with the message in *error.
std::optional<HidRecording> ParseHidRecording(std::string_view text, std::string* error);
// A file, read bounded (regular files only, at most kMaxFileBytes).
std::optional<HidRecording> LoadHidRecording(const std::string& path, std::string* error);
