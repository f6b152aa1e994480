#include "store/SqliteResultStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "store/ResultCodec.h"
#include "store/UtcTime.h"

namespace {

// Steps from each schema version to the next; step i brings version i to i + 1.
constexpr const char* kMigrations[] = {
    R"(CREATE TABLE results (
         result_id TEXT PRIMARY KEY NOT NULL,
         station TEXT NOT NULL,
         account TEXT NOT NULL,
         serial TEXT NOT NULL,
         started_utc TEXT NOT NULL,
         ended_utc TEXT NOT NULL,
         verdict TEXT NOT NULL CHECK (verdict IN ('PASS', 'FAIL')),
         failed TEXT NOT NULL,
         rd_code TEXT NOT NULL,
         oem_code TEXT NOT NULL,
         firmware_date TEXT NOT NULL,
         secondary_firmware_date TEXT NOT NULL,
         vendor_id INTEGER NOT NULL,
         product_id INTEGER NOT NULL,
         max_x INTEGER NOT NULL,
         max_y INTEGER NOT NULL,
         max_pressure INTEGER NOT NULL,
         lpi INTEGER NOT NULL,
         pen_button_count INTEGER NOT NULL,
         express_key_count INTEGER NOT NULL,
         soft_key_count INTEGER NOT NULL,
         param_byte_13 INTEGER NOT NULL,
         param_byte_14 INTEGER NOT NULL,
         param_byte_15 INTEGER NOT NULL,
         report_kind INTEGER NOT NULL,
         intervals INTEGER NOT NULL,
         interval_min_ns INTEGER NOT NULL,
         interval_median_ns INTEGER NOT NULL,
         interval_p99_ns INTEGER NOT NULL,
         interval_max_ns INTEGER NOT NULL,
         jitter_ns REAL NOT NULL,
         gaps INTEGER NOT NULL,
         rate_hz REAL NOT NULL,
         items TEXT NOT NULL,
         uploaded INTEGER NOT NULL DEFAULT 0);
       CREATE INDEX results_by_start ON results (started_utc, result_id);
       CREATE INDEX results_to_upload ON results (ended_utc) WHERE uploaded = 0;)",
};
static_assert(std::size(kMigrations) == SqliteResultStore::kSchemaVersion);

constexpr const char* kColumns =
    "result_id, station, account, serial, started_utc, ended_utc, verdict, failed, rd_code, oem_code, "
    "firmware_date, secondary_firmware_date, vendor_id, product_id, max_x, max_y, max_pressure, lpi, "
    "pen_button_count, express_key_count, soft_key_count, param_byte_13, param_byte_14, param_byte_15, "
    "report_kind, intervals, interval_min_ns, interval_median_ns, interval_p99_ns, interval_max_ns, jitter_ns, "
    "gaps, rate_hz, items";
constexpr int kColumnCount = 34;

std::string Utf8(const std::u16string& text) {
  return QString::fromStdU16String(text).toStdString();
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    m_code = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int code() const { return m_code; }
  sqlite3_stmt* get() { return m_stmt; }
  void Text(int i, const std::string& text) {
    sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Int(int i, int64_t value) { sqlite3_bind_int64(m_stmt, i, value); }
  void Real(int i, double value) { sqlite3_bind_double(m_stmt, i, value); }
  void Null(int i) { sqlite3_bind_null(m_stmt, i); }
  const char* ColumnText(int i) {
    const unsigned char* text = sqlite3_column_text(m_stmt, i);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_code = SQLITE_OK;
};

StoreStatus::Code CodeOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return StoreStatus::Code::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreStatus::Code::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return StoreStatus::Code::ReadOnly;
    case SQLITE_FULL:
      return StoreStatus::Code::Full;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StoreStatus::Code::Corrupt;
    default:
      return StoreStatus::Code::Failed;
  }
}

// Binds a result to the 34 parameters of an insert in column order.
void Bind(Statement& s, const CheckResult& r) {
  const DeviceInfo& d = r.identity;
  const TimingFigures& t = r.timing;
  int i = 0;
  s.Text(++i, r.resultId);
  s.Text(++i, r.station);
  s.Text(++i, r.account);
  s.Text(++i, r.serial);
  s.Text(++i, FormatUtc(r.startUtcMs));
  s.Text(++i, FormatUtc(r.endUtcMs));
  s.Text(++i, VerdictName(r.verdict));
  s.Text(++i, FailedText(r));
  s.Text(++i, Utf8(d.rdCode));
  s.Text(++i, Utf8(d.oemCode));
  s.Text(++i, Utf8(d.firmwareDate));
  s.Text(++i, Utf8(d.secondaryFirmwareDate));
  for (const int64_t v :
       {int64_t{d.vendorId}, int64_t{d.productId}, int64_t{d.maxX}, int64_t{d.maxY}, int64_t{d.maxPressure},
        int64_t{d.lpi}, int64_t{d.penButtonCount}, int64_t{d.expressKeyCount}, int64_t{d.softKeyCount},
        int64_t{d.paramByte13}, int64_t{d.paramByte14}, int64_t{d.paramByte15}, int64_t{d.reportKind},
        static_cast<int64_t>(t.intervals), t.minNs, t.medianNs, t.p99Ns, t.maxNs}) {
    s.Int(++i, v);
  }
  s.Real(++i, t.jitterNs);
  s.Int(++i, static_cast<int64_t>(t.gaps));
  s.Real(++i, t.rateHz());
  s.Text(++i, ItemsToRowsText(r.items));
}

StoredRow RowOf(Statement& s) {
  sqlite3_stmt* st = s.get();
  const auto n = [st](int i) { return sqlite3_column_int64(st, i); };
  StoredRow row{};
  row.resultId = s.ColumnText(0);
  row.station = s.ColumnText(1);
  row.account = s.ColumnText(2);
  row.serial = s.ColumnText(3);
  row.startedUtc = s.ColumnText(4);
  row.endedUtc = s.ColumnText(5);
  row.verdict = s.ColumnText(6);
  row.failed = s.ColumnText(7);
  row.rdCode = s.ColumnText(8);
  row.oemCode = s.ColumnText(9);
  row.firmwareDate = s.ColumnText(10);
  row.secondaryFirmwareDate = s.ColumnText(11);
  row.vendorId = n(12);
  row.productId = n(13);
  row.maxX = n(14);
  row.maxY = n(15);
  row.maxPressure = n(16);
  row.lpi = n(17);
  row.penButtonCount = n(18);
  row.expressKeyCount = n(19);
  row.softKeyCount = n(20);
  row.paramByte13 = n(21);
  row.paramByte14 = n(22);
  row.paramByte15 = n(23);
  row.reportKind = n(24);
  row.intervals = n(25);
  row.minNs = n(26);
  row.medianNs = n(27);
  row.p99Ns = n(28);
  row.maxNs = n(29);
  row.jitterNs = sqlite3_column_double(st, 30);
  row.gaps = n(31);
  row.rateHz = sqlite3_column_double(st, 32);
  row.items = s.ColumnText(33);
  return row;
}

std::optional<CheckResult> ResultOf(const StoredRow& row) {
  CheckResult r;
  r.resultId = row.resultId;
  r.station = row.station;
  r.account = row.account;
  r.serial = row.serial;
  const auto started = ParseUtc(row.startedUtc);
  const auto ended = ParseUtc(row.endedUtc);
  auto items = ItemsFromRowsText(row.items);
  if (!started || !ended || !ParseVerdict(row.verdict, r.verdict) || !items) {
    return std::nullopt;
  }
  r.startUtcMs = *started;
  r.endUtcMs = *ended;
  r.items = std::move(*items);
  DeviceInfo& d = r.identity;
  d.rdCode = QString::fromUtf8(row.rdCode).toStdU16String();
  d.oemCode = QString::fromUtf8(row.oemCode).toStdU16String();
  d.firmwareDate = QString::fromUtf8(row.firmwareDate).toStdU16String();
  d.secondaryFirmwareDate = QString::fromUtf8(row.secondaryFirmwareDate).toStdU16String();
  d.vendorId = static_cast<uint32_t>(row.vendorId);
  d.productId = static_cast<uint32_t>(row.productId);
  d.maxX = static_cast<uint32_t>(row.maxX);
  d.maxY = static_cast<uint32_t>(row.maxY);
  d.maxPressure = static_cast<uint16_t>(row.maxPressure);
  d.lpi = static_cast<uint16_t>(row.lpi);
  d.penButtonCount = static_cast<uint16_t>(row.penButtonCount);
  d.expressKeyCount = static_cast<uint16_t>(row.expressKeyCount);
  d.softKeyCount = static_cast<uint16_t>(row.softKeyCount);
  d.paramByte13 = static_cast<uint8_t>(row.paramByte13);
  d.paramByte14 = static_cast<uint8_t>(row.paramByte14);
  d.paramByte15 = static_cast<uint8_t>(row.paramByte15);
  d.reportKind = static_cast<uint32_t>(row.reportKind);
  TimingFigures& t = r.timing;
  t.intervals = static_cast<uint64_t>(row.intervals);
  t.minNs = row.minNs;
  t.medianNs = row.medianNs;
  t.p99Ns = row.p99Ns;
  t.maxNs = row.maxNs;
  t.jitterNs = row.jitterNs;
  t.gaps = static_cast<uint64_t>(row.gaps);
  return r;
}

}  // namespace

SqliteResultStore::SqliteResultStore(std::string path, int busyTimeoutMs)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {}

SqliteResultStore::~SqliteResultStore() {
  Close();
}

void SqliteResultStore::Close() {
  if (m_db != nullptr) {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
}

std::string SqliteResultStore::Describe() const {
  return "results store " + m_path;
}

StoreStatus SqliteResultStore::Status(int code, const std::string& doing) const {
  StoreStatus status;
  status.code = CodeOf(code);
  if (status.ok()) {
    return status;
  }
  std::string why = m_db != nullptr && sqlite3_errcode(m_db) == code ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
  switch (status.code) {
    case StoreStatus::Code::Busy:
      why += " (another program holds it locked)";
      break;
    case StoreStatus::Code::Full:
      why += " (no room left on the disk)";
      break;
    default:
      break;
  }
  status.message = Describe() + ": " + doing + ": " + why;
  return status;
}

StoreStatus SqliteResultStore::Exec(const char* sql, const std::string& doing) {
  return Status(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), doing);
}

StoreStatus SqliteResultStore::Open(Mode mode) {
  Close();
  if (mode == Mode::ReadWrite) {
    const std::filesystem::path folder = std::filesystem::path(m_path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
      std::filesystem::create_directories(folder, error);
      if (error || !std::filesystem::is_directory(folder)) {
        return {StoreStatus::Code::ReadOnly, Describe() + ": cannot make its folder: " +
                                                 (error ? error.message() : std::string(std::strerror(ENOTDIR)))};
      }
      chmod(folder.c_str(), 0700);
    }
  } else {
    struct stat status {};
    if (stat(m_path.c_str(), &status) != 0) {
      return {StoreStatus::Code::Failed, Describe() + ": " + std::strerror(errno)};
    }
  }
  const int flags = mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  const int opened = sqlite3_open_v2(m_path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    StoreStatus status = Status(opened, "cannot open it");
    Close();
    return status;
  }
  sqlite3_extended_result_codes(m_db, 1);
  sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
  if (mode == Mode::ReadWrite && sqlite3_db_readonly(m_db, "main") == 1) {
    Close();
    return {StoreStatus::Code::ReadOnly, Describe() + ": the file may not be written"};
  }
  // Reading the schema version reads the file's header: a file that is not a
  // database fails here.
  int version = 0;
  {
    Statement s(m_db, "PRAGMA user_version");
    int code = s.code();
    if (code == SQLITE_OK) {
      code = sqlite3_step(s.get());
      version = code == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : 0;
    }
    if (code != SQLITE_ROW) {
      StoreStatus status = Status(code, "cannot read it");
      Close();
      return status;
    }
  }
  if (version > kSchemaVersion) {
    Close();
    return {StoreStatus::Code::Refused, Describe() + ": written by a later version of the program (schema " +
                                            std::to_string(version) + ", this one knows " +
                                            std::to_string(kSchemaVersion) + ")"};
  }
  if (mode == Mode::ReadOnly) {
    // Reading through a memory map spares a copy of every page (exports).
    sqlite3_exec(m_db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    if (version < kSchemaVersion) {
      Close();
      return {StoreStatus::Code::Refused, Describe() + ": an older schema; open it for writing once to bring it up"};
    }
    return StoreStatus::Ok();
  }
  // Write-ahead log: readers (the uploader, an export) never wait for the
  // writer; full synchronous commits: a stored result survives a power cut.
  StoreStatus status = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", "cannot set it up");
  if (status.ok()) {
    status = Migrate();
  }
  if (!status.ok()) {
    Close();
  }
  return status;
}

StoreStatus SqliteResultStore::Migrate() {
  StoreStatus status = Exec("BEGIN IMMEDIATE", "cannot bring its schema up to date");
  if (!status.ok()) {
    return status;
  }
  int version = 0;
  {
    Statement s(m_db, "PRAGMA user_version");
    if (s.code() == SQLITE_OK && sqlite3_step(s.get()) == SQLITE_ROW) {
      version = sqlite3_column_int(s.get(), 0);
    }
  }
  for (; status.ok() && version < kSchemaVersion; ++version) {
    status = Exec(kMigrations[version], "cannot bring its schema to version " + std::to_string(version + 1));
  }
  if (status.ok()) {
    status = Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), "cannot set its schema version");
  }
  if (status.ok()) {
    status = Exec("COMMIT", "cannot bring its schema up to date");
  }
  if (!status.ok()) {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return status;
}

StoreStatus SqliteResultStore::Put(std::span<const CheckResult> results) {
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  if (results.empty()) {
    return StoreStatus::Ok();
  }
  StoreStatus status = Exec("BEGIN IMMEDIATE", "cannot store a result");
  if (!status.ok()) {
    return status;
  }
  {
    std::string sql = std::string("INSERT OR IGNORE INTO results (") + kColumns + ") VALUES (?";
    for (int i = 1; i < kColumnCount; ++i) sql += ", ?";
    sql += ")";
    Statement insert(m_db, sql);
    status = Status(insert.code(), "cannot store a result");
    for (std::size_t i = 0; status.ok() && i < results.size(); ++i) {
      sqlite3_reset(insert.get());
      Bind(insert, results[i]);
      status = Status(sqlite3_step(insert.get()), "cannot store a result");
    }
  }
  if (status.ok()) {
    status = Exec("COMMIT", "cannot store a result");
  }
  if (!status.ok()) {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return status;
}

StoreStatus SqliteResultStore::PendingUploads(int limit, std::vector<CheckResult>& out) {
  out.clear();
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  Statement s(m_db, std::string("SELECT ") + kColumns + " FROM results WHERE uploaded = 0 ORDER BY ended_utc LIMIT ?");
  if (s.code() != SQLITE_OK) {
    return Status(s.code(), "cannot read the results to upload");
  }
  s.Int(1, limit);
  int code = SQLITE_OK;
  while ((code = sqlite3_step(s.get())) == SQLITE_ROW) {
    auto result = ResultOf(RowOf(s));
    if (!result) {
      return {StoreStatus::Code::Corrupt, Describe() + ": result " + s.ColumnText(0) + " cannot be read back"};
    }
    out.push_back(std::move(*result));
  }
  return Status(code, "cannot read the results to upload");
}

StoreStatus SqliteResultStore::CountPendingUploads(int64_t& count) {
  count = 0;
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  Statement s(m_db, "SELECT count(*) FROM results WHERE uploaded = 0");
  int code = s.code();
  if (code == SQLITE_OK && (code = sqlite3_step(s.get())) == SQLITE_ROW) {
    count = sqlite3_column_int64(s.get(), 0);
    return StoreStatus::Ok();
  }
  return Status(code, "cannot count the results to upload");
}

StoreStatus SqliteResultStore::MarkUploaded(const std::vector<std::string>& resultIds) {
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  StoreStatus status = Exec("BEGIN IMMEDIATE", "cannot note an upload");
  if (!status.ok()) {
    return status;
  }
  {
    Statement s(m_db, "UPDATE results SET uploaded = 1 WHERE result_id = ?");
    status = Status(s.code(), "cannot note an upload");
    for (std::size_t i = 0; status.ok() && i < resultIds.size(); ++i) {
      sqlite3_reset(s.get());
      s.Text(1, resultIds[i]);
      status = Status(sqlite3_step(s.get()), "cannot note an upload");
    }
  }
  if (status.ok()) {
    status = Exec("COMMIT", "cannot note an upload");
  }
  if (!status.ok()) {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return status;
}

StoreStatus SqliteResultStore::QueryRows(const ResultFilter& filter,
                                         const std::function<bool(const StoredRow&)>& each) {
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  Statement s(m_db, std::string("SELECT ") + kColumns +
                        " FROM results WHERE (?1 IS NULL OR started_utc >= ?1) AND (?2 IS NULL OR verdict = ?2)"
                        " ORDER BY started_utc, result_id");
  if (s.code() != SQLITE_OK) {
    return Status(s.code(), "cannot read the results");
  }
  if (filter.sinceUtcMs) {
    s.Text(1, FormatUtc(*filter.sinceUtcMs));
  } else {
    s.Null(1);
  }
  if (filter.verdict) {
    s.Text(2, VerdictName(*filter.verdict));
  } else {
    s.Null(2);
  }
  int code = SQLITE_OK;
  while ((code = sqlite3_step(s.get())) == SQLITE_ROW) {
    if (!each(RowOf(s))) {
      return StoreStatus::Ok();
    }
  }
  return Status(code, "cannot read the results");
}

StoreStatus SqliteResultStore::Query(const ResultFilter& filter, const std::function<bool(const CheckResult&)>& each) {
  StoreStatus broken;
  StoreStatus status = QueryRows(filter, [&](const StoredRow& row) {
    auto result = ResultOf(row);
    if (!result) {
      broken = {StoreStatus::Code::Corrupt, Describe() + ": result " + row.resultId + " cannot be read back"};
      return false;
    }
    return each(*result);
  });
  return status.ok() ? broken : status;
}
