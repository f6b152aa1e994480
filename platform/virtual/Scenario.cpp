/*
 * Turns the JSON text of a scenario into a Scenario and computes the pen reports of its strokes.
 * Parse settles the tablet first (a base model, its ids, then the overrides), then the flags and
 * further tablets, and last the steps, in their order, through ParseStep. The helpers throw Error
 * with the place of the mistake in front, and Parse turns that into an empty result and a message.
 * StrokePath works from a finished step: its constructor measures the path once, and ReportAt
 * derives a report from those measures and an index alone.
 */
#include "platform/virtual/Scenario.h"

#include <json/value.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "config/PrintableText.h"
#include "platform/virtual/JsonFields.h"

namespace {

using JsonFields::Error;
using JsonFields::Field;
using JsonFields::Integer;

// Scenarios nest five levels (steps, a step, its points, a point); the
// limit leaves room and keeps a hostile file from exhausting the stack.
constexpr int kScenarioStackLimit = 64;

// An absent "button" and the name "none" both give 0, so a caller that needs a button tests the
// result for 0. The two bits are separate, which lets "both" be their OR: 0x02 | 0x04 = 0x06.
int Buttons(const Json::Value& step, const std::string& where) {
  if (!step.isMember("button")) {
    return 0;
  }
  // Tested before asString, which would turn a number into text and throw its own exception,
  // without the place, for an array or object.
  if (!step["button"].isString()) {
    throw Error(where + ".button: lower, upper, both or none (a text)");
  }
  const std::string name = step["button"].asString();
  if (name == "lower") return PenBits::kLowerButton;
  if (name == "upper") return PenBits::kUpperButton;
  if (name == "both") return PenBits::kLowerButton | PenBits::kUpperButton;
  if (name == "none") return 0;
  throw Error(where + ".button: lower, upper, both or none");
}

// Builds one step from its "do" text. Each branch hands CheckKeys the keys that go with its
// action, and fills only the fields of its kind; the others keep the defaults of ScenarioStep.
// where is the place, such as "steps[3]", that starts each message.
ScenarioStep ParseStep(const Json::Value& step, const std::string& where) {
  if (!step.isObject() || !step.isMember("do") || !step["do"].isString()) {
    throw Error(where + ": a step is an object with \"do\"");
  }
  const std::string action = step["do"].asString();
  ScenarioStep out;
  // 24 hours are 86,400,000 ms, which still fits the int fields that hold the times.
  constexpr int64_t kMaxMs = 24LL * 3600 * 1000;
  if (action == "connect" || action == "plug") {
    JsonFields::CheckKeys(step, where, {"do"});
    out.kind = ScenarioStep::Kind::Connect;
  } else if (action == "disconnect" || action == "unplug") {
    JsonFields::CheckKeys(step, where, {"do"});
    out.kind = ScenarioStep::Kind::Disconnect;
  } else if (action == "wait") {
    JsonFields::CheckKeys(step, where, {"do", "ms"});
    out.kind = ScenarioStep::Kind::Wait;
    out.waitMs = Field<int>(step, "ms", 0, where, 0, kMaxMs);
  } else if (action == "report") {
    JsonFields::CheckKeys(step, where, {"do", "hex"});
    out.kind = ScenarioStep::Kind::Report;
    out.bytes = JsonFields::HexBytes(step["hex"], where + ".hex", 1, 64);
  } else if (action == "stroke") {
    JsonFields::CheckKeys(step, where, {"do", "points", "durationMs", "rateHz", "pressure", "reportId", "button"});
    out.kind = ScenarioStep::Kind::Stroke;
    const Json::Value& points = step["points"];
    // A missing "points" reads as null, which is no array, and so ends in the same error.
    // StrokePath::ReportAt interpolates between two neighbours, hence the minimum of two.
    if (!points.isArray() || points.size() < 2) {
      throw Error(where + ".points: at least two [x, y] points");
    }
    for (Json::ArrayIndex i = 0; i < points.size(); ++i) {
      const std::string at = where + ".points[" + std::to_string(i) + "]";
      if (!points[i].isArray() || points[i].size() != 2) {
        throw Error(at + ": an [x, y] pair");
      }
      out.points.push_back({static_cast<int>(Integer(points[i][0], at, 0, 0xFFFFFF)),
                            static_cast<int>(Integer(points[i][1], at, 0, 0xFFFFFF))});
    }
    out.durationMs = Field<int>(step, "durationMs", 1000, where, 1, kMaxMs);
    out.rateHz = Field<int>(step, "rateHz", 200, where, 1, 20000);
    // The default -1 lies outside the range for a value from the file, so it stays a distinct mark
    // for "not given"; StrokePath then takes the tablet's maxPressure.
    out.peakPressure = Field<int>(step, "pressure", -1, where, 0, 0xFFFF);
    out.reportId = Field<int>(step, "reportId", 8, where, 7, 8);
    out.buttonBits = Buttons(step, where);
  } else if (action == "press") {
    JsonFields::CheckKeys(step, where, {"do", "button", "times", "intervalMs", "reportId", "rateHz"});
    out.kind = ScenarioStep::Kind::Press;
    out.buttonBits = Buttons(step, where);
    // Refuses "none" as well as a missing button, since Buttons gives 0 for both and a press needs
    // a bit to set.
    if (out.buttonBits == 0) {
      throw Error(where + ".button: lower, upper or both");
    }
    out.times = Field<int>(step, "times", 1, where, 1, 1000);
    // The player holds the button for half the interval and releases it for the other half; the
    // minimum of 2 leaves 1 ms for each.
    out.intervalMs = Field<int>(step, "intervalMs", 200, where, 2, kMaxMs);
    out.reportId = Field<int>(step, "reportId", 8, where, 7, 8);
    out.rateHz = Field<int>(step, "rateHz", 0, where, 1, 20000);  // 0: the pace of the last stroke
  } else if (action == "key") {
    JsonFields::CheckKeys(step, where, {"do", "key"});
    out.kind = ScenarioStep::Kind::Key;
    if (!step["key"].isString() || step["key"].asString().empty()) {
      throw Error(where + ".key: the key's name");
    }
    out.key = step["key"].asString();
  } else if (action == "menu") {
    JsonFields::CheckKeys(step, where, {"do", "command"});
    out.kind = ScenarioStep::Kind::Menu;
    out.command = Field<int>(step, "command", 0, where, 1, 65535);
    // The default 0 stands in for a missing command, so presence is tested separately; otherwise
    // the step would go on with id 0.
    if (!step.isMember("command")) {
      throw Error(where + ".command: the command's id");
    }
  } else {
    throw Error(where + ".do: unknown step \"" + Printable(action, 32) +
                "\" (known: plug, connect, unplug, disconnect, wait, report, stroke, press, key, menu)");
  }
  return out;
}

}  // namespace

// Both Error and the JSON library's exceptions end here, so a mistake in the text reaches the
// caller as an empty optional. error may be null, and it is written only on failure.
std::optional<Scenario> Scenario::Parse(const std::string& jsonText, std::string* error) {
  try {
    const Json::Value parsed = JsonFields::ParseDocument(jsonText, kScenarioStackLimit);
    const Json::Value& root = parsed;  // const: lookups never add members
    if (!root.isObject()) {
      throw Error("the scenario is a JSON object");
    }
    JsonFields::CheckKeys(root, "",
                          {"description", "model", "identity", "answers", "answerDelayMs", "usbPipe", "refuseOpen",
                           "repeat", "steps", "alsoAttached"});
    // The tablet: a built-in model by name (the pen tablet over HID when
    // none is named) or a model object, then the scenario's own identity
    // and answers over it.
    std::optional<VirtualModel> model;
    std::string modelError;
    // A missing "model" and an explicit null look the same here, and both select "hid-pen".
    const Json::Value& named = root["model"];
    if (named.isNull()) {
      model = VirtualModel::BuiltIn("hid-pen");
    } else if (named.isString()) {
      model = VirtualModel::BuiltIn(named.asString());
      if (!model) {
        std::string known;
        for (const auto& name : VirtualModel::BuiltInNames()) known += (known.empty() ? "" : ", ") + name;
        throw Error("model: no built-in model \"" + named.asString() + "\" (there are: " + known + ")");
      }
    } else {
      model = VirtualModel::FromJson(named, &modelError);
      if (!model) throw Error(modelError);
    }
    if (root.isMember("identity") && !root["identity"].isObject()) {
      throw Error("identity: an object");
    }
    // Vendor and product ids may be given with the identity.
    const Json::Value& id = root["identity"];
    // The model's present ids serve as the defaults, so an id the scenario leaves out keeps the
    // value from the model.
    model->vendorId = Field<uint16_t>(id, "vendorId", model->vendorId, "identity", 0, 0xFFFF);
    model->productId = Field<uint16_t>(id, "productId", model->productId, "identity", 0, 0xFFFF);
    // Collects the parts that ApplyOverrides is to lay over the model. The two ids were set
    // directly above, so they are taken out of this copy of the identity; root itself stays as
    // parsed.
    Json::Value overrides(Json::objectValue);
    if (root.isMember("identity")) {
      overrides["identity"] = root["identity"];
      overrides["identity"].removeMember("vendorId");
      overrides["identity"].removeMember("productId");
    }
    if (root.isMember("answers")) overrides["answers"] = root["answers"];
    // Only keys that are present are copied, so an absent one does not reach ApplyOverrides as a
    // null.
    for (const char* key : {"answerDelayMs", "usbPipe", "refuseOpen"}) {
      if (root.isMember(key)) overrides[key] = root[key];
    }
    if (!model->ApplyOverrides(overrides, &modelError)) {
      throw Error(modelError);
    }
    Scenario scenario;
    scenario.model = std::move(*model);
    scenario.repeat = JsonFields::Bool(root, "repeat", false, "");
    if (root.isMember("alsoAttached")) {
      const Json::Value& more = root["alsoAttached"];
      if (!more.isArray()) throw Error("alsoAttached: an array of built-in model names");
      // Entries are names only, not model objects. A name may occur twice, and each occurrence
      // adds a model of its own.
      for (Json::ArrayIndex i = 0; i < more.size(); ++i) {
        const std::string where = "alsoAttached[" + std::to_string(i) + "]";
        if (!more[i].isString()) throw Error(where + ": a built-in model name");
        auto extra = VirtualModel::BuiltIn(more[i].asString());
        if (!extra) throw Error(where + ": no built-in model \"" + more[i].asString() + "\"");
        scenario.alsoAttached.push_back(std::move(*extra));
      }
    }
    // Missing steps get a message of their own, apart from steps of the wrong type. An empty array
    // passes and gives a scenario without steps.
    if (!root.isMember("steps")) {
      throw Error("steps: missing (the steps to play, an array)");
    }
    const Json::Value& steps = root["steps"];
    if (!steps.isArray()) {
      throw Error("steps: an array");
    }
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
      scenario.steps.push_back(ParseStep(steps[i], "steps[" + std::to_string(i) + "]"));
    }
    return scenario;
  } catch (const Error& e) {
    if (error != nullptr) {
      *error = e.message();
    }
  } catch (const Json::Exception& e) {
    // A conversion not checked above; the message has no place.
    if (error != nullptr) {
      *error = std::string("a value of the wrong type: ") + e.what();
    }
  }
  return std::nullopt;
}

// Keeps a reference to step, not a copy, so the step must outlive the path. identity is read only
// during construction.
StrokePath::StrokePath(const ScenarioStep& step, const DeviceInfo& identity) : m_step(step) {
  // Arc length along the path, so the pen moves at an even speed.
  m_lengths.push_back(0.0);
  // Each entry is the distance from the start to that point: (0,0), (3,4), (3,9) give 0, 5, 10. A
  // repeated point repeats the length before it.
  for (std::size_t i = 1; i < step.points.size(); ++i) {
    const double dx = step.points[i].x - step.points[i - 1].x;
    const double dy = step.points[i].y - step.points[i - 1].y;
    m_lengths.push_back(m_lengths.back() + std::hypot(dx, dy));
  }
  m_peak = step.peakPressure >= 0 ? step.peakPressure : identity.maxPressure;
  // 1000 ms at 200 Hz give 200 reports; 1 ms at 200 Hz would give 0 and is raised to 2, so both
  // ends are sent. The product is taken in 64 bits because the longest stroke at 20,000 Hz reaches
  // 1,728,000,000,000 before the division. With fewer than two points the count is 0 and ReportAt
  // must not be called.
  m_count =
      step.points.size() < 2 ? 0 : std::max<int64_t>(2, static_cast<int64_t>(step.durationMs) * step.rateHz / 1000);
}

// Dividing by count - 1 makes t run from 0 to exactly 1, so the last report lands on the last
// point. The sine of the pressure rounds to 0 at both ends; with a peak of 1000, t = 0.25 gives
// 707.
std::vector<uint8_t> StrokePath::ReportAt(int64_t k) const {
  const double t = m_count > 1 ? static_cast<double>(k) / static_cast<double>(m_count - 1) : 0.0;
  const double along = t * m_lengths.back();
  // seg is the index of the segment's end point. With lengths 0, 5, 10 and 11 reports, k = 8 gives
  // along = 8 and seg = 2; f is then 3 / 5, and y between 4 and 9 becomes 7. The size test stops
  // at the last segment, so rounding in along cannot lead past the end.
  std::size_t seg = 1;
  while (seg + 1 < m_lengths.size() && m_lengths[seg] < along) {
    ++seg;
  }
  const double segLength = m_lengths[seg] - m_lengths[seg - 1];
  // Repeated points make a segment of length 0; f = 0 then avoids a division by zero and stays on
  // its first point.
  const double f = segLength > 0 ? (along - m_lengths[seg - 1]) / segLength : 0.0;
  const auto& a = m_step.points[seg - 1];
  const auto& b = m_step.points[seg];
  const int x = static_cast<int>(std::lround(a.x + (b.x - a.x) * f));
  const int y = static_cast<int>(std::lround(a.y + (b.y - a.y) * f));
  // Pressure rises and falls along the stroke; the ends hover.
  const int pressure = static_cast<int>(std::lround(m_peak * std::sin(std::numbers::pi * t)));
  return PenReportBytes(m_step.reportId, m_step.buttonBits, x, y, pressure);
}
