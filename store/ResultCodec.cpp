/*
 * Turns a CheckResult into JSON and back, and its check items also into a compact row text.
 * ResultToJson builds the value and ResultFromJson reads it back through small typed readers,
 * which return false when a member is missing, of the wrong type or out of range; one false makes
 * the whole result nullopt. Member names and item order are written out separately on the writing
 * and reading sides, so a change to one needs the same change to the other. CompactJson and
 * ParseJson convert between values and text, and no state is kept between calls.
 */
#include "store/ResultCodec.h"

#include <json/value.h>
#include <json/writer.h>

#include <exception>
#include <limits>
#include <memory>

#include "config/JsonReader.h"
#include "config/TextConversions.h"
#include "store/UtcTime.h"

namespace {

std::string Utf8(const std::u16string& text) {
  return WideToUtf8(text);
}

std::u16string Utf16(const std::string& text) {
  return Utf8ToWide(text);
}

bool Text(const Json::Value& o, const char* key, std::string& out) {
  if (!o.isMember(key) || !o[key].isString()) return false;
  out = o[key].asString();
  return true;
}

bool Text16(const Json::Value& o, const char* key, std::u16string& out) {
  std::string text;
  if (!Text(o, key, text)) return false;
  out = Utf16(text);
  return true;
}

// Takes a whole number from 0 to max; a negative number or one with a fraction is refused. The
// range is checked before the cast, so max must fit T: with UINT16_MAX, 65535 is taken, while
// 65536 is refused instead of wrapping to 0.
template <typename T>
bool Whole(const Json::Value& o, const char* key, T& out, uint64_t max) {
  if (!o.isMember(key) || !o[key].isUInt64() || o[key].asUInt64() > max) return false;
  out = static_cast<T>(o[key].asUInt64());
  return true;
}

// Gives Whole the three-parameter shape that Optional calls its readers with, taking the limit
// from T itself.
template <typename T>
bool WholeOf(const Json::Value& o, const char* key, T& out) {
  return Whole(o, key, out, std::numeric_limits<T>::max());
}

bool Signed(const Json::Value& o, const char* key, int64_t& out) {
  if (!o.isMember(key) || !o[key].isInt64()) return false;
  out = o[key].asInt64();
  return true;
}

// Whole numbers are accepted too, since a double such as 5.0 may be written as 5 by other writers.
// The isBool test keeps true from being read as 1.
bool Real(const Json::Value& o, const char* key, double& out) {
  if (!o.isMember(key) || !o[key].isNumeric() || o[key].isBool()) return false;
  out = o[key].asDouble();
  return true;
}

// A member that older lines lack: absent keeps the default; present, it must
// be of its type.
template <typename Read, typename Out>
bool Optional(const Json::Value& o, const char* key, Out& out, Read read) {
  return !o.isMember(key) || read(o, key, out);
}

bool Flag(const Json::Value& o, const char* key, bool& out) {
  if (!o.isMember(key) || !o[key].isBool()) return false;
  out = o[key].asBool();
  return true;
}

bool Source(const Json::Value& o, const char* key, ResultSourceKind& out) {
  std::string text;
  return Text(o, key, text) && ParseResultSource(text, out);
}

// The time is kept as text in JSON and as a number in the result; out is written only once
// ParseUtc has succeeded.
bool Time(const Json::Value& o, const char* key, int64_t& out) {
  std::string text;
  if (!Text(o, key, text)) return false;
  const auto t = ParseUtc(text);
  if (!t) return false;
  out = *t;
  return true;
}

}  // namespace

Json::Value ItemsToJson(const std::vector<CheckItem>& items) {
  // Starting as an array makes an empty item list come out as [] and not null, which ItemsFromJson
  // needs.
  Json::Value list(Json::arrayValue);
  for (const CheckItem& item : items) {
    Json::Value v;
    v["name"] = item.name;
    v["state"] = ItemStateName(item.state);
    v["figure"] = item.figure;
    list.append(v);
  }
  return list;
}

Json::Value ResultToJson(const CheckResult& r) {
  Json::Value v;
  v["resultId"] = r.resultId;
  v["station"] = r.station;
  v["account"] = r.account;
  v["serial"] = r.serial;
  v["serialPending"] = r.serialPending;
  v["startedUtc"] = FormatUtc(r.startUtcMs);
  v["endedUtc"] = FormatUtc(r.endUtcMs);
  v["verdict"] = VerdictName(r.verdict);
  // Derived from the items for whoever reads the JSON; ResultFromJson ignores it, so the items
  // remain the only source when a result is read back.
  Json::Value failed(Json::arrayValue);
  for (const std::string& name : r.FailedItems()) failed.append(name);
  v["failed"] = failed;
  v["source"] = ResultSourceName(r.source);
  v["sourceFile"] = r.sourceFile;
  v["sourceSha256"] = r.sourceSha256;
  v["programVersion"] = r.programVersion;
  v["modelName"] = r.modelName;
  v["goldenModel"] = r.goldenModel;

  const DeviceInfo& d = r.identity;
  Json::Value id;
  id["rdCode"] = Utf8(d.rdCode);
  id["oemCode"] = Utf8(d.oemCode);
  id["firmwareDate"] = Utf8(d.firmwareDate);
  id["secondaryFirmwareDate"] = Utf8(d.secondaryFirmwareDate);
  id["vendorId"] = d.vendorId;
  id["productId"] = d.productId;
  id["maxX"] = d.maxX;
  id["maxY"] = d.maxY;
  id["maxPressure"] = d.maxPressure;
  id["lpi"] = d.lpi;
  id["penButtonCount"] = d.penButtonCount;
  id["expressKeyCount"] = d.expressKeyCount;
  id["softKeyCount"] = d.softKeyCount;
  Json::Value params(Json::arrayValue);
  params.append(d.paramByte13);
  params.append(d.paramByte14);
  params.append(d.paramByte15);
  id["paramBytes"] = params;
  id["reportKind"] = d.reportKind;
  v["identity"] = id;

  const TimingFigures& t = r.timing;
  Json::Value timing;
  // The casts name JsonCpp's own 64-bit types, so the choice of Json::Value constructor doesn't
  // depend on how the platform defines uint64_t and int64_t.
  timing["intervals"] = Json::UInt64(t.intervals);
  timing["minNs"] = Json::Int64(t.minNs);
  timing["medianNs"] = Json::Int64(t.medianNs);
  timing["p99Ns"] = Json::Int64(t.p99Ns);
  timing["maxNs"] = Json::Int64(t.maxNs);
  timing["jitterNs"] = t.jitterNs;
  timing["gaps"] = Json::UInt64(t.gaps);
  // Computed from the other figures and, like the failed list, not read back.
  timing["rateHz"] = t.rateHz();
  timing["heldEpisodes"] = Json::UInt64(t.heldEpisodes);
  timing["heldIntervals"] = Json::UInt64(t.heldIntervals);
  timing["heldMaxNs"] = Json::Int64(t.heldMaxNs);
  timing["unclearEpisodes"] = Json::UInt64(t.unclearEpisodes);
  timing["unclearMaxNs"] = Json::Int64(t.unclearMaxNs);
  v["timing"] = timing;

  v["items"] = ItemsToJson(r.items);
  return v;
}

// Each item becomes an array of name, state and figure, told apart by position alone, so two items
// give the shape [[name,state,figure],[name,state,figure]]. ItemsFromRowsText relies on that
// order.
std::string ItemsToRowsText(const std::vector<CheckItem>& items) {
  Json::Value list(Json::arrayValue);
  for (const CheckItem& item : items) {
    Json::Value row(Json::arrayValue);
    row.append(item.name);
    row.append(ItemStateName(item.state));
    row.append(item.figure);
    list.append(row);
  }
  return CompactJson(list);
}

// An empty array gives an empty vector, while nullopt means the text was unusable. One bad row
// refuses the whole list, so a caller never gets part of it.
std::optional<std::vector<CheckItem>> ItemsFromRowsText(std::string_view text) {
  const auto list = ParseJson(text);
  if (!list || !list->isArray()) return std::nullopt;
  std::vector<CheckItem> items;
  for (const Json::Value& row : *list) {
    CheckItem item;
    // The string checks come before asString, which would turn a number into text and throw on an
    // array or object.
    if (!row.isArray() || row.size() != 3 || !row[0].isString() || !row[1].isString() || !row[2].isString() ||
        !ParseItemState(row[1].asString(), item.state)) {
      return std::nullopt;
    }
    item.name = row[0].asString();
    item.figure = row[2].asString();
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::vector<CheckItem>> ItemsFromJson(const Json::Value& value) {
  if (!value.isArray()) return std::nullopt;
  std::vector<CheckItem> items;
  for (const Json::Value& v : value) {
    CheckItem item;
    std::string state;
    // The isObject test must come first, because isMember, which Text calls, throws on a value
    // such as a string or number.
    if (!v.isObject() || !Text(v, "name", item.name) || !Text(v, "state", state) ||
        !ParseItemState(state, item.state) || !Text(v, "figure", item.figure)) {
      return std::nullopt;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<CheckResult> ResultFromJson(const Json::Value& v) {
  if (!v.isObject()) return std::nullopt;
  CheckResult r;
  std::string verdict;
  // These members are required, and resultId must not be empty as well; the ones read through
  // Optional keep CheckResult's defaults when absent.
  if (!Text(v, "resultId", r.resultId) || r.resultId.empty() || !Text(v, "station", r.station) ||
      !Text(v, "account", r.account) || !Text(v, "serial", r.serial) || !Time(v, "startedUtc", r.startUtcMs) ||
      !Time(v, "endedUtc", r.endUtcMs) || !Text(v, "verdict", verdict) || !ParseVerdict(verdict, r.verdict) ||
      !Optional(v, "serialPending", r.serialPending, Flag) || !Optional(v, "source", r.source, Source) ||
      !Optional(v, "sourceFile", r.sourceFile, Text) || !Optional(v, "sourceSha256", r.sourceSha256, Text) ||
      !Optional(v, "programVersion", r.programVersion, Text) || !Optional(v, "modelName", r.modelName, Text) ||
      !Optional(v, "goldenModel", r.goldenModel, Text)) {
    return std::nullopt;
  }
  // Indexing a const value yields a null value for an absent member and adds nothing, so a missing
  // identity fails the checks below.
  const Json::Value& id = v["identity"];
  DeviceInfo& d = r.identity;
  if (!id.isObject() || !Text16(id, "rdCode", d.rdCode) || !Text16(id, "oemCode", d.oemCode) ||
      !Text16(id, "firmwareDate", d.firmwareDate) || !Text16(id, "secondaryFirmwareDate", d.secondaryFirmwareDate) ||
      !Whole(id, "vendorId", d.vendorId, UINT32_MAX) || !Whole(id, "productId", d.productId, UINT32_MAX) ||
      !Whole(id, "maxX", d.maxX, UINT32_MAX) || !Whole(id, "maxY", d.maxY, UINT32_MAX) ||
      !Whole(id, "maxPressure", d.maxPressure, UINT16_MAX) || !Whole(id, "lpi", d.lpi, UINT16_MAX) ||
      !Whole(id, "penButtonCount", d.penButtonCount, UINT16_MAX) ||
      !Whole(id, "expressKeyCount", d.expressKeyCount, UINT16_MAX) ||
      !Whole(id, "softKeyCount", d.softKeyCount, UINT16_MAX) || !Whole(id, "reportKind", d.reportKind, UINT32_MAX)) {
    return std::nullopt;
  }
  const Json::Value& params = id["paramBytes"];
  if (!params.isArray() || params.size() != 3) return std::nullopt;
  // The pointers follow the order in which ResultToJson appends the bytes.
  uint8_t* bytes[3] = {&d.paramByte13, &d.paramByte14, &d.paramByte15};
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    // Without the limit, 256 would be cut to 0 by the cast.
    if (!params[i].isUInt() || params[i].asUInt() > 255) return std::nullopt;
    *bytes[i] = static_cast<uint8_t>(params[i].asUInt());
  }
  const Json::Value& t = v["timing"];
  TimingFigures& f = r.timing;
  // The held and unclear figures may be absent, but each one present must be valid. The signed
  // figures have no lower bound here, so negative values pass.
  if (!t.isObject() || !Whole(t, "intervals", f.intervals, UINT64_MAX) || !Signed(t, "minNs", f.minNs) ||
      !Signed(t, "medianNs", f.medianNs) || !Signed(t, "p99Ns", f.p99Ns) || !Signed(t, "maxNs", f.maxNs) ||
      !Real(t, "jitterNs", f.jitterNs) || !Whole(t, "gaps", f.gaps, UINT64_MAX) ||
      !Optional(t, "heldEpisodes", f.heldEpisodes, WholeOf<uint64_t>) ||
      !Optional(t, "heldIntervals", f.heldIntervals, WholeOf<uint64_t>) ||
      !Optional(t, "heldMaxNs", f.heldMaxNs, Signed) ||
      !Optional(t, "unclearEpisodes", f.unclearEpisodes, WholeOf<uint64_t>) ||
      !Optional(t, "unclearMaxNs", f.unclearMaxNs, Signed)) {
    return std::nullopt;
  }
  auto items = ItemsFromJson(v["items"]);
  if (!items) return std::nullopt;
  r.items = std::move(*items);
  return r;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// Results written here nest only three containers deep (result, items, item), well within the
// depth limit of 32.
std::optional<Json::Value> ParseJson(std::string_view text) {
  return ReadJson(text, {.allowComments = false, .strictRoot = true, .failIfExtra = true, .maxDepth = 32});
}
