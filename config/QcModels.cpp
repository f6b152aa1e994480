/*
 * Finds, reads and checks QcModels.json and turns each entry into a GoldenModel, or reports one
 * error text that names the file and, where known, the line and column. FindAndLoadQcModels picks
 * the file, LoadQcModels reads its bytes, and ParseQcModels checks the encoding, parses the JSON
 * and hands the tree to ReadModels, which goes down section by section. The helpers below it check
 * a value's type and range before converting it and throw a Mistake at the first one that does not
 * fit. ParseQcModels catches that, so a file is taken whole or not at all.
 */
#include "config/QcModels.h"

#include <json/value.h>
#include <json/writer.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "config/JsonReader.h"
#include "config/JsonSettings.h"
#include "config/PrintableText.h"
#include "config/SettingsFolders.h"
#include "system/ErrnoText.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr int kFormatVersion = 1;
// What a key from the file may take of a message: enough to recognise it.
constexpr std::size_t kMaxKeyInMessage = 32;
// Accepted firmware dates of one model; more is not a list anyone keeps, and
// every stored result carries the model's entry.
constexpr std::size_t kMaxDates = 32;

// A mistake in the file: where (a JSON value, so its line and column can be
// found) and what.
struct Mistake {
  // Points into the parsed tree, so the tree must outlive the exception; ParseQcModels keeps its
  // root outside the try block for this.
  const Json::Value* at;
  std::string where;  // JSON path, "models.V1k2.identity.maxX"
  std::string what;
};

// Never returns, so callers go on after a check as if the value were good. For a value of the
// wrong kind, `what` names what was expected, not what was found.
[[noreturn]] void Fail(const Json::Value& at, const std::string& where, std::string what) {
  throw Mistake{&at, where, std::move(what)};
}

// A key of the file as a part of a JSON path in messages: control
// characters escaped, a long key cut.
std::string KeyText(const std::string& key) {
  return Printable(key, kMaxKeyInMessage);
}

// `where` is already escaped and goes in as it is; just the new name passes through KeyText. At
// the top level it is empty, so "version" stays "version" with no leading dot.
std::string Join(const std::string& where, const std::string& name) {
  return where.empty() ? KeyText(name) : where + "." + KeyText(name);
}

const Json::Value& Object(const Json::Value& value, const std::string& where) {
  if (!value.isObject()) {
    Fail(value, where, "an object");
  }
  return value;
}

// Refuses keys other than `known`: a misspelt threshold must not quietly
// leave its default in force.
void OnlyKeys(const Json::Value& object, const std::string& where, std::initializer_list<std::string_view> known) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = it.name();
    // The comparison is exact, so "maxx" is refused where "maxX" is known. The error points at the
    // value of the stray key.
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      Fail(*it, Join(where, key), "not a key of this object");
    }
  }
}

// A whole number (or a text holding one, "0x006d", "109") in [min, max].
int64_t WholeNumber(const Json::Value& value, const std::string& where, int64_t min, int64_t max) {
  const std::string expected = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  int64_t number = 0;
  if (value.isString()) {
    const std::string text = value.asString();
    // "0x" alone is too short to count as hexadecimal and then fails the decimal check because of
    // its x. "0x006d" leaves "006d", which is 109.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Twelve digits at most keep std::stoll from overflowing: even twelve hexadecimal digits stay
    // below 2^48. Signs and blanks are not digits, so a text "-1" is refused here.
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
      Fail(value, where, expected);
    }
    // The base is given explicitly, so a leading zero does not mean octal: "0109" is 109.
    number = std::stoll(digits, nullptr, hex ? 16 : 10);
  } else if (value.isInt64()) {
    number = value.asInt64();
  } else if (!value.isUInt64() && value.isDouble() && std::trunc(value.asDouble()) == value.asDouble() &&
             std::fabs(value.asDouble()) < 9e15) {
    // A whole number written as a double (1e3).
    number = static_cast<int64_t>(value.asDouble());
  } else {
    // Above the signed range, a fraction, or not a number.
    Fail(value, where, expected);
  }
  // Also catches negative JSON numbers, which get this far without an error of their own.
  if (number < min || number > max) {
    Fail(value, where, expected);
  }
  return number;
}

std::string Short(double x) {
  char text[32];
  // %g keeps six significant digits, so the limit 3600000 reads "3.6e+06" in a message while
  // 100000 is written out.
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

double Number(const Json::Value& value, const std::string& where, double min, double max) {
  // The type test has to come first, because asDouble throws on a text, an array or an object, and
  // that would lose the line and column of the message.
  if (!value.isNumeric() || value.isBool() || !std::isfinite(value.asDouble()) || value.asDouble() < min ||
      value.asDouble() > max) {
    Fail(value, where, "a number from " + Short(min) + " to " + Short(max));
  }
  return value.asDouble();
}

bool Boolean(const Json::Value& value, const std::string& where) {
  // Strict on purpose of type: 0, 1 and the text "true" are refused, although JsonCpp could
  // convert the numbers.
  if (!value.isBool()) {
    Fail(value, where, "true or false");
  }
  return value.asBool();
}

// A text of at most maxLength bytes without control characters (it goes
// into stored results and onto the screen).
std::string Text(const Json::Value& value, const std::string& where, std::size_t maxLength) {
  // The length counts UTF-8 bytes, not characters: a Chinese character usually takes three.
  // isString goes first since asString would also turn numbers into text.
  if (!value.isString() || value.asString().size() > maxLength || HasControlCharacter(value.asString())) {
    Fail(value, where, "a text of at most " + std::to_string(maxLength) + " bytes without control characters");
  }
  return value.asString();
}

std::vector<std::string> Dates(const Json::Value& value, const std::string& where, bool atLeastOne) {
  // An empty list passes when atLeastOne is false, as for secondaryFirmwareDates. Elements are
  // checked as short non-empty texts, not as calendar dates; their order and any repeats are kept.
  if (!value.isArray() || (atLeastOne && value.empty()) || value.size() > kMaxDates) {
    Fail(value, where,
         std::string(atLeastOne ? "a list of one to " : "a list of at most ") + std::to_string(kMaxDates) + " texts");
  }
  std::vector<std::string> dates;
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    std::string date = Text(value[i], at, 32);
    if (date.empty()) {
      Fail(value[i], at, "a date, not an empty text");
    }
    dates.push_back(std::move(date));
  }
  return dates;
}

std::size_t CountCodePoints(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so each character counts once at
    // its first byte: C3 A9 31 gives 2. This relies on valid UTF-8.
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return n;
}

template <typename T>
void Take(const Json::Value& object, const char* key, const std::string& where, T& out, int64_t min, int64_t max) {
  // A missing key leaves `out` as it was, so the default of GoldenModel stands. The caller's min
  // and max must fit T, or the cast would change the checked number.
  if (object.isMember(key)) {
    out = static_cast<T>(WholeNumber(object[key], Join(where, key), min, max));
  }
}

void ReadIdentity(const Json::Value& value, const std::string& where, GoldenModel& model) {
  const Json::Value& o = Object(value, where);
  OnlyKeys(o, where,
           {"maxX", "maxY", "maxPressure", "lpi", "penButtonCount", "expressKeyCount", "softKeyCount", "productId",
            "firmwareDates", "secondaryFirmwareDates"});
  // Everything in identity is required except secondaryFirmwareDates. A new required key has to be
  // added to both lists, or OnlyKeys refuses it.
  for (const char* required : {"maxX", "maxY", "maxPressure", "lpi", "penButtonCount", "expressKeyCount",
                               "softKeyCount", "productId", "firmwareDates"}) {
    if (!o.isMember(required)) {
      // There is no value to point at for a missing key, so the error takes the position of the
      // enclosing object.
      Fail(o, where, std::string("lacks \"") + required + "\"");
    }
  }
  constexpr int64_t k32 = std::numeric_limits<uint32_t>::max();
  constexpr int64_t k16 = std::numeric_limits<uint16_t>::max();
  Take(o, "maxX", where, model.maxX, 0, k32);
  Take(o, "maxY", where, model.maxY, 0, k32);
  Take(o, "maxPressure", where, model.maxPressure, 0, k16);
  Take(o, "lpi", where, model.lpi, 0, k16);
  Take(o, "penButtonCount", where, model.penButtonCount, 0, k16);
  Take(o, "expressKeyCount", where, model.expressKeyCount, 0, k16);
  Take(o, "softKeyCount", where, model.softKeyCount, 0, k16);
  Take(o, "productId", where, model.productId, 0, k32);
  model.firmwareDates = Dates(o["firmwareDates"], Join(where, "firmwareDates"), true);
  if (o.isMember("secondaryFirmwareDates")) {
    model.secondaryFirmwareDates = Dates(o["secondaryFirmwareDates"], Join(where, "secondaryFirmwareDates"), false);
  }
}

void ReadControls(const Json::Value& value, const std::string& where, GoldenModel& model) {
  const Json::Value& o = Object(value, where);
  OnlyKeys(o, where, {"pen", "expressKeys", "dial", "slider", "touch"});
  if (o.isMember("pen")) model.pen = Boolean(o["pen"], Join(where, "pen"));
  Take(o, "expressKeys", where, model.expressKeys, 0, 48);
  if (o.isMember("dial")) model.dial = Boolean(o["dial"], Join(where, "dial"));
  if (o.isMember("touch")) model.touch = Boolean(o["touch"], Join(where, "touch"));
  if (o.isMember("slider")) {
    const std::string at = Join(where, "slider");
    const Json::Value& slider = o["slider"];
    // The slider is written either as true or false, which leaves the range at its defaults, or as
    // an object such as {"min": 1, "max": 8}, which implies that there is one.
    if (slider.isBool()) {
      model.slider = slider.asBool();
    } else {
      Object(slider, at);
      OnlyKeys(slider, at, {"min", "max"});
      model.slider = true;
      Take(slider, "min", at, model.sliderMin, 0, 255);
      Take(slider, "max", at, model.sliderMax, 0, 255);
      // Compared after both are read, because a single given limit is paired with the default of
      // the other. Equal limits are refused too.
      if (model.sliderMin >= model.sliderMax) {
        Fail(slider, at, "min below max");
      }
    }
  }
}

void ReadThresholds(const Json::Value& value, const std::string& where, GoldenModel& model) {
  const Json::Value& o = Object(value, where);
  OnlyKeys(
      o, where,
      {"pressurePercent", "cornerPercent", "rateHz", "p99Factor", "maxGapMs", "minIntervals", "minBatteryPercent"});
  if (o.isMember("pressurePercent")) {
    // Each threshold that is left out keeps the default of GoldenModel.
    model.pressurePercent = Number(o["pressurePercent"], Join(where, "pressurePercent"), 0, 100);
  }
  if (o.isMember("cornerPercent")) {
    model.cornerPercent = Number(o["cornerPercent"], Join(where, "cornerPercent"), 0, 50);
  }
  if (o.isMember("rateHz")) {
    const std::string at = Join(where, "rateHz");
    const Json::Value& range = o["rateHz"];
    if (!range.isArray() || range.size() != 2) {
      Fail(range, at, "a [lowest, highest] pair");
    }
    model.minRateHz = Number(range[0], at + "[0]", 1, 100000);
    model.maxRateHz = Number(range[1], at + "[1]", 1, 100000);
    // Equal rates are allowed: [200, 200] passes, [220, 180] is refused.
    if (model.minRateHz > model.maxRateHz) {
      Fail(range, at, "the lowest rate first");
    }
  }
  if (o.isMember("p99Factor")) model.p99Factor = Number(o["p99Factor"], Join(where, "p99Factor"), 1, 1000);
  if (o.isMember("maxGapMs")) model.maxGapMs = Number(o["maxGapMs"], Join(where, "maxGapMs"), 1, 3'600'000);
  Take(o, "minIntervals", where, model.minIntervals, 1, 100'000'000);
  Take(o, "minBatteryPercent", where, model.minBatteryPercent, 0, 100);
}

// The entry as one line of JSON, in UTF-8 as it was written.
std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes JsonCpp write everything on one line.
  builder["indentation"] = "";
  // The parser accepts comments in this file; they are kept out of the stored entry.
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

GoldenModel ReadModel(const std::string& rdCode, const Json::Value& value, const std::string& where) {
  // The limit is in code points, not bytes, so a code of four Chinese characters fits as well as
  // "V1k2".
  if (rdCode.empty() || CountCodePoints(rdCode) > 4 || HasControlCharacter(rdCode)) {
    Fail(value, where, "an R&D code of 1 to 4 printable characters as the key");
  }
  const Json::Value& o = Object(value, where);
  OnlyKeys(o, where, {"name", "bluetooth", "identity", "controls", "thresholds"});
  GoldenModel model;
  model.rdCode = rdCode;
  if (o.isMember("name")) model.name = Text(o["name"], Join(where, "name"), 200);
  if (o.isMember("bluetooth")) model.bluetooth = Boolean(o["bluetooth"], Join(where, "bluetooth"));
  if (!o.isMember("identity")) {
    Fail(o, where, "lacks \"identity\"");
  }
  ReadIdentity(o["identity"], Join(where, "identity"), model);
  if (o.isMember("controls")) ReadControls(o["controls"], Join(where, "controls"), model);
  if (o.isMember("thresholds")) ReadThresholds(o["thresholds"], Join(where, "thresholds"), model);
  // The two numbers come from different sections, so they can be compared only once both have been
  // read.
  if (model.expressKeys > static_cast<int>(model.expressKeyCount)) {
    Fail(o["controls"]["expressKeys"], Join(where, "controls.expressKeys"), "more keys than identity.expressKeyCount");
  }
  // Taken from the file's entry, not from the model, so thresholds left to their defaults do not
  // appear in it.
  model.entryJson = CompactJson(o);
  return model;
}

QcModels ReadModels(const Json::Value& root) {
  Object(root, "");
  OnlyKeys(root, "", {"version", "models"});
  // A missing version is read as version 1. A value such as 2 gets the message below, while a text
  // or a negative number gets the one of WholeNumber.
  if (root.isMember("version") && WholeNumber(root["version"], "version", 0, 1'000'000) != kFormatVersion) {
    Fail(root["version"], "version", "1 (the only version this program reads)");
  }
  if (!root.isMember("models")) {
    Fail(root, "", "lacks \"models\"");
  }
  const Json::Value& models = Object(root["models"], "models");
  QcModels result;
  for (auto it = models.begin(); it != models.end(); ++it) {
    const std::string rdCode = it.name();
    // The raw key goes into the map and the escaped, shortened one into messages. emplace would
    // keep the first of two equal codes, but the parser has already refused duplicate keys.
    result.byRdCode.emplace(rdCode, ReadModel(rdCode, *it, "models." + KeyText(rdCode)));
  }
  return result;
}

}  // namespace

// The pointer leads into byRdCode, so it must not be used after this object is gone or replaced.
const GoldenModel* QcModels::Find(std::string_view rdCode) const {
  const auto it = byRdCode.find(rdCode);
  return it == byRdCode.end() ? nullptr : &it->second;
}

QcModelsLoad ParseQcModels(std::string_view text, const std::string& fileName) {
  QcModelsLoad load;
  load.path = fileName;
  const std::size_t bom = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  // Checked before parsing, so that a file in another encoding is told as such rather than as a
  // syntax error. The offset counts from after the byte order mark.
  if (const std::optional<std::size_t> bad = InvalidUtf8At(text.substr(bom))) {
    const auto [line, column] = JsonLineColumn(text.substr(bom), static_cast<std::ptrdiff_t>(*bad));
    load.error = Printable(fileName) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                 ": not UTF-8 (the file must be UTF-8)";
    return load;
  }
  text.remove_prefix(bom);
  // The file is five levels deep; anything far deeper is not one of ours.
  // Two entries for one R&D code are a mistake.
  JsonError syntax;
  const std::optional<Json::Value> root = ReadJson(
      text, {.allowComments = true, .strictRoot = true, .failIfExtra = true, .rejectDupKeys = true, .maxDepth = 64},
      &syntax);
  if (!root) {
    // A line of 0 means the parser gave no position; the message then follows the file name
    // directly.
    load.error = Printable(fileName) + ":" +
                 (syntax.line > 0 ? std::to_string(syntax.line) + ":" + std::to_string(syntax.column) + ": " : " ") +
                 syntax.message;
    return load;
  }
  try {
    // Assigned once ReadModels has returned the complete set, so after a mistake load.models holds
    // none of the entries read before it.
    load.models = ReadModels(*root);
  } catch (const Mistake& m) {
    // The offset counts from the start of the parsed text, so it must be looked up in the same
    // text, with the byte order mark removed. The result reads like "QcModels.json:7:15:
    // models.V1k2.identity.maxX: a whole number from 0 to 4294967295".
    const auto [line, column] = JsonLineColumn(text, m.at->getOffsetStart());
    load.error = Printable(fileName) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                 (m.where.empty() ? std::string("the file") : m.where) + ": " + m.what;
  } catch (const std::exception& e) {
    // No memory, or JsonCpp refusing a value.
    load.error = Printable(fileName) + ": cannot be read as golden models (" + e.what() + ")";
  }
  return load;
}

QcModelsLoad LoadQcModels(const std::string& path) {
  QcModelsLoad load;
  load.path = path;
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) {
    // Why, for the message; the read itself decided.
    struct stat status {};
    // stat runs after the failed read, and the file may have changed in between or be unreadable
    // for another reason, such as its permissions; the last branch covers what stat cannot
    // explain.
    if (stat(path.c_str(), &status) != 0) {
      load.error = Printable(path) + ": cannot be read (" + ErrnoText(errno) + ")";
    } else if (!S_ISREG(status.st_mode)) {
      load.error = Printable(path) + ": not a regular file";
    } else if (static_cast<std::size_t>(status.st_size) > kMaxSettingsFileSize) {
      // Shifting by 20 turns bytes into whole MiB: 2097152 gives 2.
      load.error = Printable(path) + ": larger than " + std::to_string(kMaxSettingsFileSize >> 20) + " MiB";
    } else {
      load.error = Printable(path) + ": cannot be read";
    }
    return load;
  }
  QcModelsLoad parsed = ParseQcModels(*bytes, path);
  parsed.path = path;
  return parsed;
}

QcModelsLoad FindAndLoadQcModels() {
  return FindAndLoadQcModels(SystemStationFolders().models);
}

QcModelsLoad FindAndLoadQcModels(const SettingsSearch& folders) {
  // Just the file found is read. If it has a mistake, its error is returned and no other folder is
  // tried.
  const std::optional<FoundSettingsFile> found = FindSettingsFile("QcModels.json", folders);
  if (!found) {
    QcModelsLoad none;
    none.error = NoQcModelsText(folders);
    return none;
  }
  return LoadQcModels(found->path);
}

std::string NoQcModelsText(const SettingsSearch& folders) {
  std::string text = "no QcModels.json";
  // The first folder named follows " in " and later ones follow a comma, as in "no QcModels.json
  // in /a, /b". With every folder empty, the text ends after the file name.
  const char* separator = " in ";
  for (const std::string* folder :
       {&folders.executableFolder, &folders.userConfigFolder, &folders.systemConfigFolder, &folders.shippedFolder}) {
    if (folder->empty()) continue;
    text += separator + Printable(*folder);
    separator = ", ";
  }
  return text;
}
