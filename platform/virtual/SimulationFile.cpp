/*
 * Tells from the first bytes whether a text is a JSON scenario or a HID recording, and has the
 * matching parser make a Scenario of it, so callers handle one type for both. ParseSimulation
 * works on text in memory; LoadSimulationFile reads the head of a file, then lets the chosen
 * reader open the path again from its start.
 */
#include "platform/virtual/SimulationFile.h"

#include "platform/virtual/RecordingScenario.h"
#include "record/BoundedFile.h"
#include "record/HidRecordingReader.h"

namespace {

constexpr uint64_t kMaxScenarioBytes = uint64_t{16} * 1024 * 1024;
// Only this much decides the kind, in memory as from a file: a text with more leading blanks than
// this counts as Unknown.
constexpr std::size_t kSniffBytes = 4096;

const char* const kNeither =
    "neither a scenario (a JSON object) nor a HID recording (lines such as \"# comment\", \"R: ...\", \"I: ...\", "
    "\"E: ...\")";

void Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
}

// Takes the reader's result as it came, empty or not, so both entry points share the wording of
// read and conversion errors.
std::optional<Scenario> FromRecording(std::optional<HidRecording> recording, const std::string& name, double speed,
                                      const std::string& readError, std::string* error) {
  if (!recording) {
    Fail(error, "recording " + name + ": " + readError);
    return std::nullopt;
  }
  std::string why;
  auto scenario = ScenarioFromRecording(std::move(*recording), speed, &why);
  if (!scenario) Fail(error, "recording " + name + ": " + why);
  return scenario;
}

}  // namespace

// The mark is removed before the blanks because it can only stand at the very start. Text that is
// empty or all blank is Unknown, which also guarantees a first character for the tests below.
SimulationKind SniffSimulation(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  const std::size_t at = head.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos) return SimulationKind::Unknown;
  head.remove_prefix(at);
  if (head.front() == '{' || head.starts_with("//") || head.starts_with("/*")) return SimulationKind::Scenario;
  if (head.front() == '#') return SimulationKind::Recording;
  // Any capital letter followed by a colon will do: "R:" and "Z:" pass, "r:" does not.
  if (head.size() >= 2 && head[0] >= 'A' && head[0] <= 'Z' && head[1] == ':') return SimulationKind::Recording;
  return SimulationKind::Unknown;
}

std::optional<Scenario> ParseSimulation(std::string_view text, const std::string& name, double replaySpeed,
                                        std::string* error) {
  switch (SniffSimulation(text.substr(0, kSniffBytes))) {
    case SimulationKind::Scenario: {
      std::string why;
      auto scenario = Scenario::Parse(std::string(text), &why);
      if (!scenario) Fail(error, "scenario " + name + ": " + why);
      return scenario;
    }
    case SimulationKind::Recording: {
      std::string why;
      auto recording = ParseHidRecording(text, &why);
      return FromRecording(std::move(recording), name, replaySpeed, why, error);
    }
    case SimulationKind::Unknown:
      break;
  }
  Fail(error, name + ": " + kNeither);
  return std::nullopt;
}

std::optional<Scenario> LoadSimulationFile(const std::string& path, double replaySpeed, std::string* error) {
  std::string head(kSniffBytes, '\0');
  {
    // The kind is not known yet, so the recording limit applies here; the lower scenario limit
    // follows with the second read. The block closes this reader's life before that.
    BoundedFileReader file;
    std::string why;
    if (!file.Open(path, HidRecordingReader::kMaxFileBytes, &why)) {
      Fail(error, why);
      return std::nullopt;
    }
    const long n = file.Read(head.data(), head.size(), &why);
    if (n < 0) {
      Fail(error, why);
      return std::nullopt;
    }
    // Cuts off the zero bytes that filled the buffer, so a short file is judged by its own content
    // only.
    head.resize(static_cast<std::size_t>(n));
  }
  std::string why;
  switch (SniffSimulation(head)) {
    case SimulationKind::Scenario: {
      const auto text = ReadBoundedFile(path, kMaxScenarioBytes, &why);
      if (!text) {
        Fail(error, "scenario " + why);
        return std::nullopt;
      }
      auto scenario = Scenario::Parse(*text, &why);
      if (!scenario) Fail(error, "scenario " + path + ": " + why);
      return scenario;
    }
    case SimulationKind::Recording: {
      auto recording = LoadHidRecording(path, &why);
      return FromRecording(std::move(recording), path, replaySpeed, why, error);
    }
    case SimulationKind::Unknown:
      break;
  }
  Fail(error, path + ": " + kNeither);
  return std::nullopt;
}
