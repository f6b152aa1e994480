#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/HidRecording.h"

// Writes the HID recording format (see HidRecording.h) exactly as the shared
// tools write it, with our own comment lines first when identity.ours is set.
// Every line ends with "\n". Texts are cleaned so that each field stays on
// its line.

// The comment lines, then "D: 0", R:, N:, P: and I: (each field only when
// the identity has it).
std::string FormatRecordingHeader(const RecordingIdentity& identity);

// "E: 000001.250000 12 08 81 ...\n", appended to out. timeUs below 0 counts
// as 0.
void AppendEventLine(std::string& out, int64_t timeUs, const uint8_t* bytes, std::size_t size);

// "# ostrelix ended 000012.500000 disconnected\n"
std::string FormatEndLine(int64_t timeUs, std::string_view reason);
// "# ostrelix lost 17\n": reports the recorder could not keep.
std::string FormatLostLine(uint64_t count);
// "# ostrelix stopped <why>\n": the recording stops here though the
// connection went on.
std::string FormatStoppedLine(std::string_view why);

// The whole recording: header, lost reports, events, end.
std::string FormatHidRecording(const HidRecording& recording);

// "seconds.microseconds" with at least six digits of seconds.
std::string FormatRecordingTime(int64_t timeUs);
