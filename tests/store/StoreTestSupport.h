#pragma once

#include <string>
#include <vector>

#include "qc/check/CheckResult.h"
#include "store/ResultCodec.h"
#include "tests/support/TempFolder.h"

// A complete result, every field set to something other than its default
// (so a field a store or codec forgets shows in a comparison): n makes the
// id, the serial, the times and whether the serial is pending differ.
inline CheckResult MakeResult(int n, Verdict verdict = Verdict::Pass, const std::string& serial = {}) {
  CheckResult r;
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  r.resultId = id;
  r.station = "line-3";
  r.account = "qc";
  r.serial = serial.empty() ? "SN" + std::to_string(n) : serial;
  r.serialPending = n % 2 == 0;
  r.startUtcMs = 1'780'000'000'000 + int64_t{n} * 60'000;
  r.endUtcMs = r.startUtcMs + 42'123;
  r.identity.maxX = 50800;
  r.identity.maxY = 31750;
  r.identity.maxPressure = 8191;
  r.identity.lpi = 5080;
  r.identity.penButtonCount = 2;
  r.identity.expressKeyCount = 8;
  r.identity.paramByte14 = 7;
  r.identity.oemCode = u"OX01";
  r.identity.rdCode = u"V1k2";
  r.identity.firmwareDate = u"261201";
  r.identity.productId = 0x6d;
  r.identity.vendorId = 0x256c;
  r.timing = TimingFigures{1200, 3'900'000, 4'000'000, 4'400'000, 9'000'000, 120'000.5, 0};
  r.timing.heldEpisodes = 2;
  r.timing.heldIntervals = 9;
  r.timing.heldMaxNs = 117'800'000;
  r.timing.unclearEpisodes = 1;
  r.timing.unclearMaxNs = 30'000'000;
  r.source = ResultSourceKind::Replay;
  r.sourceFile = "demo-250hz.hid";
  r.sourceSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  r.programVersion = "1.4.0";
  r.modelName = "Demo tablet";
  r.goldenModel = R"({"identity":{"maxX":50800},"rdCode":"V1k2"})";
  // The middle item as each outcome leaves it.
  CheckItem key{"express key 3", ItemState::Pass, "pressed"};
  if (verdict == Verdict::Fail) key = {"express key 3", ItemState::Fail, "never pressed"};
  if (verdict == Verdict::Error) key = {"report intervals", ItemState::Error, "station busy: reads held up 118 ms"};
  if (verdict == Verdict::Aborted) key = {"express key 3", ItemState::Pending, ""};
  r.items = {{"identity", ItemState::Pass, "V1k2, firmware 261201"},
             key,
             {"report rate", ItemState::Pass, "250.0 Hz (180..320 Hz)"}};
  r.verdict = verdict;
  return r;
}

inline std::string ParentFolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// The results of a fallback file (one JSON result a line).
inline std::vector<CheckResult> ReadFallback(const std::string& path) {
  std::vector<CheckResult> results;
  const std::string text = ReadFile(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const auto json = ParseJson(line)) {
      if (auto r = ResultFromJson(*json)) results.push_back(std::move(*r));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return results;
}
