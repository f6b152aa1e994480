// Feeds arbitrary bytes to the scenario reader as the contents of a
// --simulate file: the JSON parse with its nesting limit, the key checks and
// the model, identity, answers and steps. A scenario is refused with a
// message or read whole; nothing may throw, crash or grow without bound.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/virtual/Scenario.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto scenario = Scenario::Parse(text, &error);
  // Refused: always with a message that says why. Read: no message.
  Check(scenario.has_value() == error.empty());
  if (scenario) {
    for (const ScenarioStep& step : scenario->steps) {
      Check(step.kind != ScenarioStep::Kind::Report || (!step.bytes.empty() && step.bytes.size() <= 64));
      Check(step.kind != ScenarioStep::Kind::Stroke || step.points.size() >= 2);
    }
  }
  return 0;
}
