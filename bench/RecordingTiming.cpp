// The report timing of a HID recording as the station's check measures it
// (PenTiming over the recording's own times), as one JSON line:
//   ostrelix_recording_timing FILE
// scripts/verdict-under-load compares a replay's figures with these.
#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "qc/check/PenTiming.h"
#include "record/HidRecordingReader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORDING.hid\n", argv[0]);
    return 2;
  }
  std::string error;
  const auto recording = LoadHidRecording(argv[1], &error);
  if (!recording) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 2;
  }
  PenTiming timing;
  const RecordedReports& reports = recording->reports;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto bytes = reports.bytes(i);
    timing.OnRead(reports.timeUs(i) * 1000, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  timing.Settle();
  const TimingFigures f = timing.Figures();
  Json::Value out;
  out["reports"] = static_cast<Json::UInt64>(reports.size());
  out["intervals"] = static_cast<Json::UInt64>(f.intervals);
  out["rate_hz"] = f.rateHz();
  out["interval_median_ns"] = static_cast<Json::Int64>(f.medianNs);
  out["interval_p99_ns"] = static_cast<Json::Int64>(f.p99Ns);
  out["interval_max_ns"] = static_cast<Json::Int64>(f.maxNs);
  out["held_episodes"] = static_cast<Json::UInt64>(f.heldEpisodes);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::cout << Json::writeString(builder, out) << "\n";
  return 0;
}
