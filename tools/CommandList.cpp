/*
 * Turns a JSON array of commands into display text, and typed digits into a clamped integer.
 * Loading parses the file, then hands its root to the builder, and both report into the same
 * optional list of problems. A bad element costs only its own entry.
 */
#include "tools/CommandList.h"

#include <json/value.h>

#include <cstdint>
#include <limits>

#include "config/JsonSettings.h"
#include "config/TextConversions.h"

namespace {

bool ConvertsToInt(const Json::Value& v) {
  return v.isConvertibleTo(Json::intValue);
}
bool ConvertsToString(const Json::Value& v) {
  return v.isConvertibleTo(Json::stringValue);
}

}  // namespace

QString BuildCommandList(const Json::Value& root, std::vector<std::string>* problems) {
  const auto problem = [problems](std::string text) {
    if (problems != nullptr) problems->push_back(std::move(text));
  };
  QString text;
  if (!root.isArray()) {
    problem("the top level is not an array: no command is listed");
    return text;
  }
  for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
    const Json::Value& e = root[i];
    // The order matters: isMember may be asked only of an object, and the conversion tests keep
    // asInt and asString from throwing below. A cmd of 3000000000 does not fit an int and is
    // refused, while null passes and reads as 0.
    if (!e.isObject() || !e.isMember("cmd") || !e.isMember("value") || !e.isMember("describ") ||
        !ConvertsToInt(e["cmd"]) || !ConvertsToInt(e["value"]) || !ConvertsToString(e["describ"])) {
      problem("[" + std::to_string(i) +
              "] is not an object with a number \"cmd\", a number \"value\" and a text \"describ\": not listed");
      continue;
    }
    const QString description = QString::fromStdU16String(Utf8ToWide(e["describ"].asString()));
    const int cmd = e["cmd"].asInt();
    // An entry with command 0 shows its description alone; its value must still convert but is not
    // displayed.
    if (cmd != 0) {
      // Put together in one pass: a description is data, and a "%1" in it
      // must stay as it is (chained arg() calls would replace it).
      text += description + QStringLiteral("   命令:") + QString::number(cmd) + QStringLiteral("    值:") +
              QString::number(e["value"].asInt()) + QStringLiteral("\r\n");
    } else {
      text += description + QStringLiteral(" \r\n");
    }
    text += QStringLiteral("\r\n");
  }
  return text;
}

QString LoadCommandList(const std::string& path, std::vector<std::string>* problems) {
  Json::Value root;
  std::string error;
  if (!LoadJsonFile(root, kJsonUtf8Text, path, &error)) {
    if (problems != nullptr) problems->push_back(error);
    return {};
  }
  return BuildCommandList(root, problems);
}

int32_t TextToInt(const QString& text) {
  int i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    // Stopping here keeps the next multiplication inside 64 bits however long the text is.
    // "99999999999" stops at 9999999999 and is clamped to 2147483647.
    if (value > int64_t{1} << 32) break;  // far out of range already
  }
  // Negating in 64 bits lets "-2147483648" through exactly.
  value = negative ? -value : value;
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
