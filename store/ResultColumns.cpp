/*
 * Describes the columns of a stored result in one constant table, where each row pairs its SQL
 * types and meaning with functions that move the value between a CheckResult and a ColumnValue. On
 * writing, get fills the one ColumnValue field that the column's kind uses; on reading, set puts
 * that field back or returns false for a value it cannot take. Columns worked out from others
 * (failed, errors, rate_hz) have no set, so a reader must test it for null before the call. The
 * three functions at the end all follow the table's order, so a row added to the table shows up in
 * each of them.
 */
#include "store/ResultColumns.h"

#include <type_traits>
#include <utility>

#include "config/TextConversions.h"
#include "store/ResultCodec.h"

namespace {

// Accessors of one member of a result, or of a member of one of its parts
// (identity, timing), for the table below.
template <auto Member>
void GetText(const CheckResult& r, ColumnValue& v) {
  // Member is a pointer to member fixed at compile time, so GetText<&C::station> is an ordinary
  // function whose address fits the table's get field. Just text is written: number and real keep
  // what the ColumnValue held before, so a caller must read the field that belongs to the column's
  // kind.
  v.text = r.*Member;
}
template <auto Member>
bool SetText(const ColumnValue& v, CheckResult& r) {
  // Any text is accepted, the empty one too. The columns with a fixed set of words, verdict and
  // source, have parsing setters of their own instead.
  r.*Member = v.text;
  return true;
}

// The identity's strings are wide in DeviceInfo but UTF-8 in a ColumnValue, so this pair converts
// on the way out and on the way back.
template <auto Field>
void GetIdentityText(const CheckResult& r, ColumnValue& v) {
  v.text = WideToUtf8(r.identity.*Field);
}
template <auto Field>
bool SetIdentityText(const ColumnValue& v, CheckResult& r) {
  r.identity.*Field = Utf8ToWide(v.text);
  return true;
}

// Two pointers to member are chained: Part picks identity or timing, Field the member inside it,
// so GetNumber<&C::identity, &D::vendorId> reads r.identity.vendorId. The value is widened to
// int64_t because ColumnValue has one number for all whole-number kinds, whatever the field's own
// type.
template <auto Part, auto Field>
void GetNumber(const CheckResult& r, ColumnValue& v) {
  v.number = static_cast<int64_t>((r.*Part).*Field);
}
// Refuses a number its field cannot hold (a damaged row) instead of cutting it.
template <auto Part, auto Field>
bool SetNumber(const ColumnValue& v, CheckResult& r) {
  using Type = std::remove_cvref_t<decltype((r.*Part).*Field)>;
  // The test must come before the cast, which would wrap without notice: in an unsigned 8-bit
  // field 300 would become 44 and -1 would become 255. std::in_range compares by value whatever
  // the signs, so both are refused and the field keeps its former value.
  if (!std::in_range<Type>(v.number)) return false;
  (r.*Part).*Field = static_cast<Type>(v.number);
  return true;
}

// Times are milliseconds on both sides, so the number passes unchanged: 1500 is 1.5 seconds after
// the start of 1970 UTC. The text and timestamptz forms named in the table are not made here.
template <auto Member>
void GetTime(const CheckResult& r, ColumnValue& v) {
  v.number = r.*Member;
}
template <auto Member>
bool SetTime(const ColumnValue& v, CheckResult& r) {
  r.*Member = v.number;
  return true;
}

// An empty list gives empty text, so a result without failed items has an empty failed column. The
// text is for reading and is not split again: a name that held "; " itself could not be told from
// two names.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    // The separator goes before a name once there is text, so none is left at the end: "lpi" and
    // "max x" become "lpi; max x".
    text += (text.empty() ? "" : "; ") + name;
  }
  return text;
}

// These must stay the same words as VerdictName gives, since the verdict column writes that name
// and allows just this list. A new outcome needs its word here too, or its rows break the column's
// CHECK.
constexpr const char* kVerdicts[] = {"PASS", "FAIL", "ERROR", "ABORTED"};
// The same holds for ResultSourceName. "device" must also stay in the list because it is the value
// given to rows stored before the source column existed.
constexpr const char* kSources[] = {"device", "simulated", "replay"};

using C = CheckResult;
using D = DeviceInfo;
using T = TimingFigures;
using K = ColumnKind;
// An empty span means no restriction. In the table below, a column with since 1 has a null before,
// and one with since 2 has an SQL literal with its own quotes: "''" is empty text, "0" a number.
constexpr std::span<const char* const> kAny;

// clang-format off
constexpr ResultColumn kColumns[] = {
    {"result_id", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "the check's id, a UUID; the key of both tables",
     GetText<&C::resultId>, SetText<&C::resultId>},
    {"station", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "QC.cfg's Station, else the host name",
     GetText<&C::station>, SetText<&C::station>},
    {"account", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "the account the station ran under",
     GetText<&C::account>, SetText<&C::account>},
    {"serial", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "the unit's serial number: its USB serial, else the one typed",
     GetText<&C::serial>, SetText<&C::serial>},
    {"serial_pending", K::Flag, "INTEGER", "boolean", 2, "FALSE", kAny, 0,
     "true while the serial is still being asked for",
     [](const C& r, ColumnValue& v) { v.number = r.serialPending ? 1 : 0; },
     [](const ColumnValue& v, C& r) {
       // The flag is assigned before the value is judged: a stored 2 sets it to true and still
       // returns false. A result whose setter returned false is therefore not to be used.
       r.serialPending = v.number != 0;
       return v.number == 0 || v.number == 1;
     }},
    {"started_utc", K::Time, "TEXT", "timestamptz", 1, nullptr, kAny, 0,
     "when the check began",
     GetTime<&C::startUtcMs>, SetTime<&C::startUtcMs>},
    {"ended_utc", K::Time, "TEXT", "timestamptz", 1, nullptr, kAny, 0,
     "when it ended",
     GetTime<&C::endUtcMs>, SetTime<&C::endUtcMs>},
    {"verdict", K::Text, "TEXT", "text", 1, nullptr, kVerdicts, 0,
     "PASS or FAIL (the unit), ERROR (the station or its set-up could not judge it), ABORTED (cut short)",
     [](const C& r, ColumnValue& v) { v.text = VerdictName(r.verdict); },
     [](const ColumnValue& v, C& r) { return ParseVerdict(v.text, r.verdict); }},
    {"failed", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "the failed items' names, joined by \"; \"",
     [](const C& r, ColumnValue& v) { v.text = Joined(r.FailedItems()); }, nullptr},
    {"errors", K::Text, "TEXT", "text", 2, "''", kAny, 0,
     "the names of the items the station could not judge, joined by \"; \"",
     [](const C& r, ColumnValue& v) { v.text = Joined(r.ErrorItems()); }, nullptr},
    {"source", K::Text, "TEXT", "text", 2, "'device'", kSources, 0,
     "where the reports came from: device, simulated or replay",
     [](const C& r, ColumnValue& v) { v.text = ResultSourceName(r.source); },
     [](const ColumnValue& v, C& r) { return ParseResultSource(v.text, r.source); }},
    {"source_file", K::Text, "TEXT", "text", 2, "''", kAny, 0,
     "the file of the recording replayed (source replay)",
     GetText<&C::sourceFile>, SetText<&C::sourceFile>},
    {"source_sha256", K::Text, "TEXT", "text", 2, "''", kAny, 0,
     "that file's SHA-256, lower-case hex",
     GetText<&C::sourceSha256>, SetText<&C::sourceSha256>},
    {"program_version", K::Text, "TEXT", "text", 2, "''", kAny, 0,
     "the version of the program that checked",
     GetText<&C::programVersion>, SetText<&C::programVersion>},
    {"model_name", K::Text, "TEXT", "text", 2, "''", kAny, 0,
     "the golden model's display name",
     GetText<&C::modelName>, SetText<&C::modelName>},
    {"rd_code", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "identity: R&D code",
     GetIdentityText<&D::rdCode>, SetIdentityText<&D::rdCode>},
    {"oem_code", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "identity: OEM code",
     GetIdentityText<&D::oemCode>, SetIdentityText<&D::oemCode>},
    {"firmware_date", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "identity: firmware date",
     GetIdentityText<&D::firmwareDate>, SetIdentityText<&D::firmwareDate>},
    {"secondary_firmware_date", K::Text, "TEXT", "text", 1, nullptr, kAny, 0,
     "identity: second firmware's date",
     GetIdentityText<&D::secondaryFirmwareDate>, SetIdentityText<&D::secondaryFirmwareDate>},
    {"vendor_id", K::HexId, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "identity: USB vendor id",
     GetNumber<&C::identity, &D::vendorId>, SetNumber<&C::identity, &D::vendorId>},
    {"product_id", K::HexId, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "identity: USB product id",
     GetNumber<&C::identity, &D::productId>, SetNumber<&C::identity, &D::productId>},
    {"max_x", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "identity: largest X",
     GetNumber<&C::identity, &D::maxX>, SetNumber<&C::identity, &D::maxX>},
    {"max_y", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "identity: largest Y",
     GetNumber<&C::identity, &D::maxY>, SetNumber<&C::identity, &D::maxY>},
    {"max_pressure", K::Integer, "INTEGER", "integer", 1, nullptr, kAny, 0,
     "identity: largest pressure",
     GetNumber<&C::identity, &D::maxPressure>, SetNumber<&C::identity, &D::maxPressure>},
    {"lpi", K::Integer, "INTEGER", "integer", 1, nullptr, kAny, 0,
     "identity: resolution, lines per inch",
     GetNumber<&C::identity, &D::lpi>, SetNumber<&C::identity, &D::lpi>},
    {"pen_button_count", K::Integer, "INTEGER", "integer", 1, nullptr, kAny, 0,
     "identity: pen buttons",
     GetNumber<&C::identity, &D::penButtonCount>, SetNumber<&C::identity, &D::penButtonCount>},
    {"express_key_count", K::Integer, "INTEGER", "integer", 1, nullptr, kAny, 0,
     "identity: express keys",
     GetNumber<&C::identity, &D::expressKeyCount>, SetNumber<&C::identity, &D::expressKeyCount>},
    {"soft_key_count", K::Integer, "INTEGER", "integer", 1, nullptr, kAny, 0,
     "identity: soft keys",
     GetNumber<&C::identity, &D::softKeyCount>, SetNumber<&C::identity, &D::softKeyCount>},
    {"param_byte_13", K::Integer, "INTEGER", "integer", 1, nullptr, kAny, 0,
     "identity: parameter byte 13",
     GetNumber<&C::identity, &D::paramByte13>, SetNumber<&C::identity, &D::paramByte13>},
    {"param_byte_14", K::Integer, "INTEGER", "integer", 1, nullptr, kAny, 0,
     "identity: parameter byte 14",
     GetNumber<&C::identity, &D::paramByte14>, SetNumber<&C::identity, &D::paramByte14>},
    {"param_byte_15", K::Integer, "INTEGER", "integer", 1, nullptr, kAny, 0,
     "identity: parameter byte 15",
     GetNumber<&C::identity, &D::paramByte15>, SetNumber<&C::identity, &D::paramByte15>},
    {"report_kind", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "identity: report kind",
     GetNumber<&C::identity, &D::reportKind>, SetNumber<&C::identity, &D::reportKind>},
    {"rate_hz", K::Real, "REAL", "double precision", 1, nullptr, kAny, 2,
     "reports per second at the median interval",
     [](const C& r, ColumnValue& v) { v.real = r.timing.rateHz(); }, nullptr},
    {"intervals", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "pen-report intervals of the tablet measured",
     GetNumber<&C::timing, &T::intervals>, SetNumber<&C::timing, &T::intervals>},
    {"interval_min_ns", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "shortest interval",
     GetNumber<&C::timing, &T::minNs>, SetNumber<&C::timing, &T::minNs>},
    {"interval_median_ns", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "median interval",
     GetNumber<&C::timing, &T::medianNs>, SetNumber<&C::timing, &T::medianNs>},
    {"interval_p99_ns", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "99th percentile of the intervals",
     GetNumber<&C::timing, &T::p99Ns>, SetNumber<&C::timing, &T::p99Ns>},
    {"interval_max_ns", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "longest interval",
     GetNumber<&C::timing, &T::maxNs>, SetNumber<&C::timing, &T::maxNs>},
    {"jitter_ns", K::Real, "REAL", "double precision", 1, nullptr, kAny, 1,
     "standard deviation of the intervals",
     [](const C& r, ColumnValue& v) { v.real = r.timing.jitterNs; },
     [](const ColumnValue& v, C& r) {
       // Every value is taken as it is. The 1 in this row limits the digits in exports, not what
       // is stored or read back.
       r.timing.jitterNs = v.real;
       return true;
     }},
    {"gaps", K::Integer, "INTEGER", "bigint", 1, nullptr, kAny, 0,
     "intervals longer than three times the median",
     GetNumber<&C::timing, &T::gaps>, SetNumber<&C::timing, &T::gaps>},
    {"held_episodes", K::Integer, "INTEGER", "bigint", 2, "0", kAny, 0,
     "stretches in which the station's reader was held up",
     GetNumber<&C::timing, &T::heldEpisodes>, SetNumber<&C::timing, &T::heldEpisodes>},
    {"held_intervals", K::Integer, "INTEGER", "bigint", 2, "0", kAny, 0,
     "intervals left out of the figures above for them",
     GetNumber<&C::timing, &T::heldIntervals>, SetNumber<&C::timing, &T::heldIntervals>},
    {"held_max_ns", K::Integer, "INTEGER", "bigint", 2, "0", kAny, 0,
     "the longest hold-up",
     GetNumber<&C::timing, &T::heldMaxNs>, SetNumber<&C::timing, &T::heldMaxNs>},
    {"unclear_episodes", K::Integer, "INTEGER", "bigint", 2, "0", kAny, 0,
     "hold-ups the queued reports did not make up for",
     GetNumber<&C::timing, &T::unclearEpisodes>, SetNumber<&C::timing, &T::unclearEpisodes>},
    {"unclear_max_ns", K::Integer, "INTEGER", "bigint", 2, "0", kAny, 0,
     "the longest of those",
     GetNumber<&C::timing, &T::unclearMaxNs>, SetNumber<&C::timing, &T::unclearMaxNs>},
    {"items", K::Items, "TEXT", "jsonb", 1, nullptr, kAny, 0,
     "every item with its state (pending, pass, fail, error) and figure",
     [](const C& r, ColumnValue& v) { v.text = ItemsToRowsText(r.items); },
     [](const ColumnValue& v, C& r) {
       // Text that does not parse as items refuses the value, and r.items is replaced after a full
       // parse, so a refusal leaves it as it was.
       auto items = ItemsFromRowsText(v.text);
       if (!items) return false;
       r.items = std::move(*items);
       return true;
     }},
    {"golden_model", K::Text, "TEXT", "text", 2, "''", kAny, 0,
     "the golden model's entry as it was used, compact JSON; empty without one",
     GetText<&C::goldenModel>, SetText<&C::goldenModel>},
};
// clang-format on

}  // namespace

// The span points at the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const ResultColumn> ResultColumns() {
  return kColumns;
}

// The match is exact, case included: "station" gives 1, "Station" nothing. Indexes shift when a
// row is inserted, so look them up by name rather than writing them as numbers.
std::optional<std::size_t> ResultColumnIndex(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (name == kColumns[i].name) return i;
  }
  return std::nullopt;
}

// The names come in table order, so the value at position i of a statement built from this list
// belongs to ResultColumns()[i].
std::string ResultColumnList() {
  std::string list;
  for (const ResultColumn& column : kColumns) {
    // The std::string is needed: the separator and the name are both plain character pointers,
    // which cannot be added.
    list += (list.empty() ? "" : ", ") + std::string(column.name);
  }
  return list;
}
