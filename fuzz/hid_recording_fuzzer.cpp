// Any bytes as a HID recording. A text the reader takes, written again by
// the writer, reads back to the same recording and writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "record/HidRecordingReader.h"
#include "record/HidRecordingWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto recording = ParseHidRecording(text, &error);
  if (!recording) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (recording->reports.size() > size) std::abort();
  recording->otherDeviceReports = 0;  // the writer keeps the first device only
  const std::string written = FormatHidRecording(*recording);
  const auto back = ParseHidRecording(written, &error);
  if (!back || !(*back == *recording)) std::abort();
  if (FormatHidRecording(*back) != written) std::abort();
  return 0;
}
