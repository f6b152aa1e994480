#include "platform/virtual/Scenario.h"

#include <json/reader.h>
#include <json/value.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace {

class ParseError {
 public:
  explicit ParseError(std::string message) : m_message(std::move(message)) {}
  const std::string& message() const { return m_message; }

 private:
  std::string m_message;
};

int64_t Integer(const Json::Value& value, const std::string& where, int64_t min, int64_t max) {
  int64_t number = 0;
  if (value.isString()) {
    // "0x256c" or "9580"
    const std::string text = value.asString();
    std::size_t used = 0;
    try {
      number = std::stoll(text, &used, 0);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || used != text.size()) {
      throw ParseError(where + ": not a number");
    }
  } else if (value.isIntegral()) {
    number = value.asInt64();
  } else {
    throw ParseError(where + ": not a number");
  }
  if (number < min || number > max) {
    throw ParseError(where + ": out of range " + std::to_string(min) + " to " + std::to_string(max));
  }
  return number;
}

template <typename T>
T Field(const Json::Value& object, const char* name, T fallback, const std::string& where, int64_t min, int64_t max) {
  if (!object.isMember(name)) {
    return fallback;
  }
  return static_cast<T>(Integer(object[name], where + "." + name, min, max));
}

std::u16string Text16(const Json::Value& object, const char* name, const std::string& where) {
  if (!object.isMember(name)) {
    return {};
  }
  if (!object[name].isString()) {
    throw ParseError(where + "." + name + ": not a text");
  }
  const std::string utf8 = object[name].asString();
  std::u16string out;
  // ASCII and the Basic Multilingual Plane are enough for the codes a tablet sends.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
      len = 2;
    }
    out.push_back(static_cast<char16_t>(cp));
    i += len;
  }
  return out;
}

std::vector<uint8_t> HexBytes(const Json::Value& value, const std::string& where) {
  if (!value.isString()) {
    throw ParseError(where + ": not a hex text");
  }
  std::vector<uint8_t> bytes;
  int high = -1;
  for (const char c : value.asString()) {
    if (c == ' ' || c == ',' || c == ':') {
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) {
      throw ParseError(where + ": not a hex digit: " + std::string(1, c));
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) {
    throw ParseError(where + ": odd number of hex digits");
  }
  if (bytes.empty() || bytes.size() > 64) {
    throw ParseError(where + ": a report has 1 to 64 bytes");
  }
  return bytes;
}

int Buttons(const Json::Value& step, const std::string& where) {
  if (!step.isMember("button")) {
    return 0;
  }
  const std::string name = step["button"].asString();
  if (name == "lower") return 0x02;
  if (name == "upper") return 0x04;
  if (name == "both") return 0x06;
  if (name == "none") return 0;
  throw ParseError(where + ".button: lower, upper, both or none");
}

ScenarioStep ParseStep(const Json::Value& step, const std::string& where) {
  if (!step.isObject() || !step.isMember("do") || !step["do"].isString()) {
    throw ParseError(where + ": a step is an object with \"do\"");
  }
  const std::string action = step["do"].asString();
  ScenarioStep out;
  constexpr int64_t kMaxMs = 24LL * 3600 * 1000;
  if (action == "connect") {
    out.kind = ScenarioStep::Kind::Connect;
  } else if (action == "disconnect") {
    out.kind = ScenarioStep::Kind::Disconnect;
  } else if (action == "wait") {
    out.kind = ScenarioStep::Kind::Wait;
    out.waitMs = Field<int>(step, "ms", 0, where, 0, kMaxMs);
  } else if (action == "report") {
    out.kind = ScenarioStep::Kind::Report;
    out.bytes = HexBytes(step["hex"], where + ".hex");
  } else if (action == "stroke") {
    out.kind = ScenarioStep::Kind::Stroke;
    const Json::Value& points = step["points"];
    if (!points.isArray() || points.size() < 2) {
      throw ParseError(where + ".points: at least two [x, y] points");
    }
    for (Json::ArrayIndex i = 0; i < points.size(); ++i) {
      const std::string at = where + ".points[" + std::to_string(i) + "]";
      if (!points[i].isArray() || points[i].size() != 2) {
        throw ParseError(at + ": an [x, y] pair");
      }
      out.points.push_back({static_cast<int>(Integer(points[i][0], at, 0, 0xFFFFFF)),
                            static_cast<int>(Integer(points[i][1], at, 0, 0xFFFFFF))});
    }
    out.durationMs = Field<int>(step, "durationMs", 1000, where, 1, kMaxMs);
    out.rateHz = Field<int>(step, "rateHz", 200, where, 1, 20000);
    out.peakPressure = Field<int>(step, "pressure", -1, where, 0, 0xFFFF);
    out.reportId = Field<int>(step, "reportId", 8, where, 7, 8);
    out.buttonBits = Buttons(step, where);
  } else if (action == "press") {
    out.kind = ScenarioStep::Kind::Press;
    out.buttonBits = Buttons(step, where);
    if (out.buttonBits == 0) {
      throw ParseError(where + ".button: lower, upper or both");
    }
    out.times = Field<int>(step, "times", 1, where, 1, 1000);
    out.intervalMs = Field<int>(step, "intervalMs", 200, where, 2, kMaxMs);
    out.reportId = Field<int>(step, "reportId", 8, where, 7, 8);
  } else if (action == "key") {
    out.kind = ScenarioStep::Kind::Key;
    if (!step["key"].isString() || step["key"].asString().empty()) {
      throw ParseError(where + ".key: the key's name");
    }
    out.key = step["key"].asString();
  } else {
    throw ParseError(where + ".do: unknown step \"" + action + "\"");
  }
  return out;
}

}  // namespace

std::optional<Scenario> Scenario::Parse(const std::string& jsonText, std::string* error) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::string parseErrors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(jsonText.data(), jsonText.data() + jsonText.size(), &root, &parseErrors)) {
    if (error != nullptr) {
      *error = "not JSON: " + parseErrors;
    }
    return std::nullopt;
  }
  try {
    if (!root.isObject()) {
      throw ParseError("the scenario is a JSON object");
    }
    Scenario scenario;
    const Json::Value& id = root["identity"];
    if (!id.isObject()) {
      throw ParseError("identity: an object");
    }
    const std::string w = "identity";
    DeviceInfo& info = scenario.identity;
    info.maxX = Field<uint32_t>(id, "maxX", 0, w, 0, 0xFFFFFF);
    info.maxY = Field<uint32_t>(id, "maxY", 0, w, 0, 0xFFFFFF);
    info.maxPressure = Field<uint16_t>(id, "maxPressure", 0, w, 0, 0xFFFF);
    info.lpi = Field<uint16_t>(id, "lpi", 0, w, 0, 0xFFFF);
    info.penButtonCount = Field<uint16_t>(id, "penButtonCount", 0, w, 0, 0xFFFF);
    info.expressKeyCount = Field<uint16_t>(id, "expressKeyCount", 0, w, 0, 0xFFFF);
    info.softKeyCount = Field<uint16_t>(id, "softKeyCount", 0, w, 0, 0xFFFF);
    info.oemCode = Text16(id, "oemCode", w);
    info.rdCode = Text16(id, "rdCode", w);
    info.firmwareDate = Text16(id, "firmwareDate", w);
    info.secondaryFirmwareDate = Text16(id, "secondaryFirmwareDate", w);
    info.vendorId = Field<uint32_t>(id, "vendorId", 0, w, 0, 0xFFFF);
    info.productId = Field<uint32_t>(id, "productId", 0, w, 0, 0xFFFF);
    info.reportKind = Field<uint32_t>(id, "reportKind", 0, w, 0, 1);
    scenario.battery = Field<int>(id, "battery", 0, w, 0, 100);
    scenario.repeat = root.isMember("repeat") && root["repeat"].asBool();
    const Json::Value& steps = root["steps"];
    if (!steps.isArray()) {
      throw ParseError("steps: an array");
    }
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
      scenario.steps.push_back(ParseStep(steps[i], "steps[" + std::to_string(i) + "]"));
    }
    return scenario;
  } catch (const ParseError& e) {
    if (error != nullptr) {
      *error = e.message();
    }
  } catch (const Json::Exception& e) {
    if (error != nullptr) {
      *error = e.what();
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> PenReportBytes(int reportId, int buttonBits, int x, int y, int pressure) {
  const int tip = pressure > 0 ? 1 : 0;
  std::vector<uint8_t> r(12, 0);
  r[0] = static_cast<uint8_t>(reportId);
  r[1] = static_cast<uint8_t>(0x80 | (buttonBits & 0x06) | tip);
  r[2] = static_cast<uint8_t>(x & 0xFF);
  r[3] = static_cast<uint8_t>((x >> 8) & 0xFF);
  r[4] = static_cast<uint8_t>(y & 0xFF);
  r[5] = static_cast<uint8_t>((y >> 8) & 0xFF);
  r[6] = static_cast<uint8_t>(pressure & 0xFF);
  r[7] = static_cast<uint8_t>((pressure >> 8) & 0xFF);
  if (reportId == 8) {
    r[8] = static_cast<uint8_t>((x >> 16) & 0xFF);
    r[9] = static_cast<uint8_t>((y >> 16) & 0xFF);
  }
  return r;
}

StrokePath::StrokePath(const ScenarioStep& step, const DeviceInfo& identity) : m_step(step) {
  // Arc length along the path, so the pen moves at an even speed.
  m_lengths.push_back(0.0);
  for (std::size_t i = 1; i < step.points.size(); ++i) {
    const double dx = step.points[i].x - step.points[i - 1].x;
    const double dy = step.points[i].y - step.points[i - 1].y;
    m_lengths.push_back(m_lengths.back() + std::hypot(dx, dy));
  }
  m_peak = step.peakPressure >= 0 ? step.peakPressure : identity.maxPressure;
  m_count =
      step.points.size() < 2 ? 0 : std::max<int64_t>(2, static_cast<int64_t>(step.durationMs) * step.rateHz / 1000);
}

std::vector<uint8_t> StrokePath::ReportAt(int64_t k) const {
  const double t = m_count > 1 ? static_cast<double>(k) / static_cast<double>(m_count - 1) : 0.0;
  const double along = t * m_lengths.back();
  std::size_t seg = 1;
  while (seg + 1 < m_lengths.size() && m_lengths[seg] < along) {
    ++seg;
  }
  const double segLength = m_lengths[seg] - m_lengths[seg - 1];
  const double f = segLength > 0 ? (along - m_lengths[seg - 1]) / segLength : 0.0;
  const auto& a = m_step.points[seg - 1];
  const auto& b = m_step.points[seg];
  const int x = static_cast<int>(std::lround(a.x + (b.x - a.x) * f));
  const int y = static_cast<int>(std::lround(a.y + (b.y - a.y) * f));
  // Pressure rises and falls along the stroke; the ends hover.
  const int pressure = static_cast<int>(std::lround(m_peak * std::sin(std::numbers::pi * t)));
  return PenReportBytes(m_step.reportId, m_step.buttonBits, x, y, pressure);
}
