/*
 * Keeps check results in one SQLite table whose layout comes from the list ResultColumns(): the
 * CREATE statement, the column lists, the binding of an insert and the reading of a row all walk
 * that list in the same order. Open must come first; it settles the file's permissions, reads the
 * schema version and, for writing, migrates the table. Put then adds rows, which wait in the
 * column uploaded until PendingUploads reads them and MarkUploaded or SetUploadState moves them
 * on. CompleteSerials can send an uploaded row back to waiting. Writing methods work in one
 * transaction per call, and SQLite's codes become a StoreStatus through Status.
 */
#include "store/SqliteResultStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "store/ResultColumns.h"
#include "store/SqliteTransaction.h"
#include "store/UtcTime.h"
#include "system/ErrnoText.h"

namespace {

// By default SQLite gives every connection 20 pages of cache at once (some
// 85 KiB, written through as it is set up) before it reads anything. The
// station's connections read a few pages of a small file, so the cache takes
// its pages one by one as they are read. The setting must come before SQLite
// starts; every connection of the program opens through here, and the call
// once is refused and changes nothing if SQLite was started elsewhere first.
void SetUpSqliteOnce() {
  // sqlite3_config may not run beside other SQLite calls, so threads that open stores at the same
  // moment must wait for the one that makes it.
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

// The order of this span is the contract between the SQL texts and the positions used in Bind and
// ResultOf.
std::span<const ResultColumn> Columns() {
  return ResultColumns();
}

// The table of results as this version of the program has it.
std::string CreateTable(const std::string& name) {
  // A text column x that allows a and b becomes "x TEXT NOT NULL CHECK (x IN ('a', 'b')), ". Names
  // and allowed values go in unescaped, so they must not hold a single quote.
  std::string sql = "CREATE TABLE " + name + " (";
  for (const ResultColumn& c : Columns()) {
    // The first column of the list, found by its address, is the key. NOT NULL matters there too:
    // SQLite otherwise lets NULL into a primary key that is not an INTEGER one.
    sql += std::string(c.name) + " " + c.sqliteType + (&c == Columns().data() ? " PRIMARY KEY" : "") + " NOT NULL";
    if (!c.allowed.empty()) {
      sql += std::string(" CHECK (") + c.name + " IN (";
      for (const char* value : c.allowed) sql += std::string(value == c.allowed.front() ? "'" : ", '") + value + "'";
      sql += "))";
    }
    sql += ", ";
  }
  // The loop leaves a trailing comma, which this last column needs. Its default of 0 makes a new
  // row wait for upload, as Put does not name the column.
  return sql + "uploaded INTEGER NOT NULL DEFAULT 0)";
}

// The first index matches the order QueryRows sorts by. The second holds only the waiting rows, in
// the order PendingUploads takes them, so it stays small however many results are kept.
constexpr const char* kIndexes =
    "CREATE INDEX results_by_start ON results (started_utc, result_id);"
    "CREATE INDEX results_to_upload ON results (ended_utc) WHERE uploaded = 0;";

// Brings the table of an older schema up to this one: a new table, the rows
// copied (columns the old schema lacked get their value for old rows), the
// old table and its indexes dropped, the new one named and indexed.
std::string Rebuild(int fromVersion) {
  // The values stand in the order of ResultColumnList(). From version 2, a column since 2 is
  // copied by its name, while one since 3 gets its SQL expression in before. The upload state is
  // copied along, so a migration sends nothing again.
  std::string values;
  for (const ResultColumn& c : Columns()) {
    values += c.since <= fromVersion ? c.name : c.before;
    values += ", ";
  }
  return CreateTable("results_new") + "; INSERT INTO results_new (" + ResultColumnList() + ", uploaded) SELECT " +
         values + "uploaded FROM results; DROP TABLE results; ALTER TABLE results_new RENAME TO results; " + kIndexes;
}

// The columns as a file of that schema version holds them.
std::string SelectList(int version) {
  // Gives one entry per column whatever the version, so position i in a row is column i of the
  // list even in an older file. ResultOf and StoredRow depend on that.
  std::string list;
  for (const ResultColumn& c : Columns()) {
    list += (list.empty() ? "" : ", ") + std::string(c.since <= version ? c.name : c.before);
  }
  return list;
}

// A count of 3 gives "?, ?, ?". The count must be at least 1, since 0 also gives one placeholder.
std::string Placeholders(std::size_t count) {
  std::string text = "?";
  for (std::size_t i = 1; i < count; ++i) text += ", ?";
  return text;
}

// Owns one prepared statement and finalizes it once, which is why it cannot be copied. A failed
// prepare does not throw: it leaves a null statement and its reason in code(), which callers look
// at before they bind or step. Parameters count from 1, result columns from 0.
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
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as the
    // result of FormatUtc may be bound.
    sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Int(int i, int64_t value) { sqlite3_bind_int64(m_stmt, i, value); }
  void Real(int i, double value) { sqlite3_bind_double(m_stmt, i, value); }
  void Null(int i) { sqlite3_bind_null(m_stmt, i); }
  // The pointer lasts only until the next step or the end of the statement, so callers copy the
  // text at once. NULL reads as empty.
  const char* ColumnText(int i) {
    const unsigned char* text = sqlite3_column_text(m_stmt, i);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_code = SQLITE_OK;
};

StoreStatus::Code CodeOf(int code) {
  // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
  // & 0xFF is 5, SQLITE_BUSY. DONE and ROW count as success, so the outcome of a step can be
  // passed straight in.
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

// Binds a result to the parameters of an insert, one per column.
void Bind(Statement& s, const CheckResult& r) {
  // One value serves all columns in turn; the kind tells which of its fields to read after get.
  ColumnValue value;
  int i = 0;
  for (const ResultColumn& c : Columns()) {
    c.get(r, value);
    ++i;
    switch (c.kind) {
      case ColumnKind::Text:
      case ColumnKind::Items:
        s.Text(i, value.text);
        break;
      case ColumnKind::Time:
        // Times are stored as text, which is what lets QueryRows compare and sort them in SQL.
        s.Text(i, FormatUtc(value.number));
        break;
      case ColumnKind::Integer:
      case ColumnKind::Flag:
      case ColumnKind::HexId:
        s.Int(i, value.number);
        break;
      case ColumnKind::Real:
        s.Real(i, value.real);
        break;
    }
  }
}

// The inverse of Bind. Gives nothing when a time does not parse or a column's set turns its value
// down, so a damaged row is never handed on half filled.
std::optional<CheckResult> ResultOf(const StoredRow& row) {
  CheckResult r;
  ColumnValue value;
  for (std::size_t i = 0; i < Columns().size(); ++i) {
    const ResultColumn& c = Columns()[i];
    // A column without set is stored but not read back into the result.
    if (c.set == nullptr) continue;
    switch (c.kind) {
      case ColumnKind::Text:
      case ColumnKind::Items:
        value.text = row.text(i);
        break;
      case ColumnKind::Time: {
        const auto ms = ParseUtc(row.text(i));
        if (!ms) return std::nullopt;
        value.number = *ms;
        break;
      }
      case ColumnKind::Integer:
      case ColumnKind::Flag:
      case ColumnKind::HexId:
        value.number = row.integer(i);
        break;
      case ColumnKind::Real:
        value.real = row.real(i);
        break;
    }
    if (!c.set(value, r)) return std::nullopt;
  }
  return r;
}

// The store holds serials, station and account names: made 0600 whatever
// the umask, and an existing file of this account's (with its -wal and -shm
// files) brought down to 0600. Anything else at the path is left to SQLite
// to refuse or follow.
void KeepPrivate(const std::string& path) {
  // O_EXCL creates the file only where nothing is, not even a symbolic link. SQLite takes the
  // empty file as a new database and gives its -wal and -shm files the same mode.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The umask can only take bits away from the mode given to open; this puts back any the owner
    // needs.
    fchmod(fd, 0600);
    close(fd);
    return;
  }
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    struct stat status {};
    // lstat looks at a link itself, so the mode of a link's target is not touched. A missing -wal
    // or -shm file fails here and is passed over.
    if (lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
        (status.st_mode & 077) != 0) {
      // Only the bits of group and others go: 0644 becomes 0600. The owner's own bits stay as they
      // were.
      chmod(file.c_str(), status.st_mode & 0700);
    }
  }
}

}  // namespace

// The view points into SQLite's memory and lasts until the next step, so it must be copied to
// outlive the callback. The text is fetched before its length because fetching may convert the
// value and change the byte count.
std::string_view StoredRow::text(std::size_t column) const {
  const int i = static_cast<int>(column);
  const unsigned char* text = sqlite3_column_text(m_statement, i);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(m_statement, i))};
}

int64_t StoredRow::integer(std::size_t column) const {
  return sqlite3_column_int64(m_statement, static_cast<int>(column));
}

double StoredRow::real(std::size_t column) const {
  return sqlite3_column_double(m_statement, static_cast<int>(column));
}

int64_t StoredRow::uploadState() const {
  // uploaded comes right after the listed columns, where QueryRows selects it. Rows read by
  // PendingUploads do not have it.
  return integer(ResultColumns().size());
}

const char* SqliteResultStore::UploadStateName(int64_t state) {
  // The number comes from the file and may match no enumerator; it then falls out of the switch to
  // "unknown".
  switch (static_cast<UploadState>(state)) {
    case UploadState::Waiting:
      return "waiting";
    case UploadState::Uploaded:
      return "uploaded";
    case UploadState::SetAside:
      return "set aside";
    case UploadState::NotForUpload:
      return "not for upload";
  }
  return "unknown";
}

SqliteResultStore::SqliteResultStore(std::string path, int busyTimeoutMs)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {}

SqliteResultStore::~SqliteResultStore() {
  Close();
}

void SqliteResultStore::Close() {
  if (m_db != nullptr) {
    // May be called again at will, as the handle is cleared. The v2 form accepts statements not
    // yet finalized and frees the connection with the last of them.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
}

std::string SqliteResultStore::Describe() const {
  return "results store " + m_path;
}

// Turns a SQLite code into a status, with a message only for failures. It must run before Close,
// while the connection still holds the details.
StoreStatus SqliteResultStore::Status(int code, const std::string& doing) const {
  StoreStatus status;
  status.code = CodeOf(code);
  if (status.ok()) {
    return status;
  }
  // sqlite3_errmsg tells of the latest call on the connection, so it is used only when that call
  // gave this very code; otherwise the general text for the code stands in.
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

StoreStatus SqliteResultStore::Exec(const std::string& sql, const std::string& doing) {
  // Runs several statements separated by semicolons and stops at the first that fails.
  return Status(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), doing);
}

// Opens the file anew, closing a connection already held. Reading needs an existing file with a
// schema and leaves that schema alone; writing makes the folder and file if needed and brings the
// table up to date. The order matters: permissions before SQLite touches the file, the busy
// handling before the first read, and the version before anything is written.
StoreStatus SqliteResultStore::Open(Mode mode) {
  Close();
  if (mode == Mode::ReadWrite) {
    const std::filesystem::path folder = std::filesystem::path(m_path).parent_path();
    std::error_code error;
    // A bare file name has an empty parent and needs no folder.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
      std::filesystem::create_directories(folder, error);
      if (error || !std::filesystem::is_directory(folder)) {
        return {StoreStatus::Code::ReadOnly, Describe() + ": cannot make its folder: " +
                                                 (error ? error.message() : std::string(ErrnoText(ENOTDIR)))};
      }
      // Reached only for a folder made just now; one that was there already keeps its mode.
      chmod(folder.c_str(), 0700);
    }
  } else {
    struct stat status {};
    // Asked first because errno gives the exact reason, such as a missing file, where SQLite would
    // only say that it cannot open it.
    if (stat(m_path.c_str(), &status) != 0) {
      return {StoreStatus::Code::Failed, Describe() + ": " + ErrnoText(errno)};
    }
  }
  if (mode == Mode::ReadWrite) {
    KeepPrivate(m_path);
  }
  // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use the same store
  // at once.
  const int flags = mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  SetUpSqliteOnce();
  const int opened = sqlite3_open_v2(m_path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails: the message is read from it
    // first, then Close frees it.
    StoreStatus status = Status(opened, "cannot open it");
    Close();
    return status;
  }
  sqlite3_extended_result_codes(m_db, 1);
  if (m_busyWait) {
    // SQLite keeps the address of m_busyWait, so this object must stay where it is, and the
    // function unchanged, while the store is open. The attempt counts from 0; a false answer gives
    // up, and the waiting call returns busy.
    sqlite3_busy_handler(
        m_db, [](void* wait, int attempt) { return (*static_cast<std::function<bool(int)>*>(wait))(attempt) ? 1 : 0; },
        &m_busyWait);
  } else {
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
  }
  // When a file cannot be written, SQLite may open it read-only and still report success; this
  // catches that before the first write.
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
      // A new, empty file reads as version 0.
      version = code == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : 0;
    }
    if (code != SQLITE_ROW) {
      StoreStatus status = Status(code, "cannot read it");
      Close();
      return status;
    }
  }
  // Both modes refuse a newer schema, since this program cannot know what its columns mean.
  if (version > kSchemaVersion) {
    Close();
    return {StoreStatus::Code::Refused, Describe() + ": written by a later version of the program (schema " +
                                            std::to_string(version) + ", this one knows " +
                                            std::to_string(kSchemaVersion) + ")"};
  }
  if (mode == Mode::ReadOnly) {
    // Reading through a memory map spares a copy of every page (exports).
    sqlite3_exec(m_db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    // An older schema is read as it is: the columns it lacks read as their
    // values for old rows.
    if (version == 0) {
      Close();
      return {StoreStatus::Code::Refused, Describe() + ": holds no results table"};
    }
    // SelectList builds the later queries from this, filling in what an older table lacks.
    m_version = version;
    return StoreStatus::Ok();
  }
  // Write-ahead log: readers (the uploader, an export) never wait for the
  // writer; full synchronous commits: a stored result survives a power cut.
  StoreStatus status = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", "cannot set it up");
  // The journal mode cannot change inside a transaction, so it is set before Migrate begins one.
  if (status.ok()) {
    status = Migrate();
  }
  if (!status.ok()) {
    Close();
  }
  m_version = kSchemaVersion;
  return status;
}

// Makes the table in a new file or rebuilds an older one. The table and the version number change
// in one transaction, so a file never carries a number that does not fit its table.
StoreStatus SqliteResultStore::Migrate() {
  SqliteTransaction transaction(m_db);
  StoreStatus status = Status(transaction.begun(), "cannot bring its schema up to date");
  if (!status.ok()) {
    return status;
  }
  // Read again inside the transaction: another program may have brought it
  // up meanwhile.
  int version = 0;
  {
    Statement s(m_db, "PRAGMA user_version");
    if (s.code() == SQLITE_OK && sqlite3_step(s.get()) == SQLITE_ROW) {
      version = sqlite3_column_int(s.get(), 0);
    }
  }
  // Nothing was written yet, so there is nothing to commit.
  if (version == kSchemaVersion) {
    return StoreStatus::Ok();
  }
  const std::string doing =
      "cannot bring its schema from version " + std::to_string(version) + " to " + std::to_string(kSchemaVersion);
  // Version 0 means that no table was made yet; any other gets the rebuild, straight to the
  // current schema without the steps between.
  status = Exec(version == 0 ? CreateTable("results") + "; " + kIndexes : Rebuild(version), doing);
  if (status.ok()) {
    status = Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion), doing);
  }
  if (status.ok()) {
    status = Status(transaction.Commit(), doing);
  }
  return status;
}

// Stores the whole batch or none of it: the commit is reached only if each insert succeeded. A
// result id already there counts as success and leaves the stored row as it is, its upload state
// included.
StoreStatus SqliteResultStore::Put(std::span<const CheckResult> results) {
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  if (results.empty()) {
    return StoreStatus::Ok();
  }
  SqliteTransaction transaction(m_db);
  StoreStatus status = Status(transaction.begun(), "cannot store a result");
  if (!status.ok()) {
    return status;
  }
  {
    // Only a result id already stored is passed over: any other constraint
    // (a verdict that is not an outcome) fails the whole batch, never a
    // silently dropped row (as INSERT OR IGNORE would).
    Statement insert(m_db, "INSERT INTO results (" + ResultColumnList() + ") VALUES (" +
                               Placeholders(Columns().size()) + ") ON CONFLICT (result_id) DO NOTHING");
    status = Status(insert.code(), "cannot store a result");
    for (std::size_t i = 0; status.ok() && i < results.size(); ++i) {
      // A statement that was stepped takes no new values until it is reset. Bind then sets each
      // parameter, so nothing is left over from the row before.
      sqlite3_reset(insert.get());
      Bind(insert, results[i]);
      status = Status(sqlite3_step(insert.get()), "cannot store result " + results[i].resultId);
    }
  }
  if (status.ok()) {
    status = Status(transaction.Commit(), "cannot store a result");
  }
  return status;
}

// Reads waiting results, the earliest ended first. out is emptied at the start, while ids are
// added to unreadable. Reading changes no state: a row stays waiting, and comes up again, until it
// is marked.
StoreStatus SqliteResultStore::PendingUploads(int limit, std::vector<CheckResult>& out,
                                              std::vector<std::string>* unreadable) {
  out.clear();
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  Statement s(m_db, "SELECT " + SelectList(m_version) + " FROM results WHERE uploaded = 0 ORDER BY ended_utc LIMIT ?");
  if (s.code() != SQLITE_OK) {
    return Status(s.code(), "cannot read the results to upload");
  }
  // Unreadable rows count towards the limit as well. SQLite takes a negative limit as none.
  s.Int(1, limit);
  int code = SQLITE_OK;
  while ((code = sqlite3_step(s.get())) == SQLITE_ROW) {
    auto result = ResultOf(StoredRow(s.get()));
    if (result) {
      out.push_back(std::move(*result));
    } else if (unreadable != nullptr) {
      // Column 0 is the result id, the table's key, which can be read even when another column
      // cannot. With it the caller can set the row aside so that it does not hold up the rows
      // behind it.
      unreadable->emplace_back(s.ColumnText(0));
    } else {
      // Without a list to note it in, the first unreadable row ends the call; the results read
      // before it stay in out.
      return {StoreStatus::Code::Corrupt, Describe() + ": result " + s.ColumnText(0) + " cannot be read back"};
    }
  }
  // The loop normally ends with SQLITE_DONE, which Status takes as success.
  return Status(code, "cannot read the results to upload");
}

StoreStatus SqliteResultStore::CountPendingUploads(int64_t& count) {
  // Zero also stands after a failure, so the status must be looked at before the count.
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

// Marks all the ids or none. An id that is not in the table changes no row and is no error.
StoreStatus SqliteResultStore::MarkUploaded(const std::vector<std::string>& resultIds) {
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  SqliteTransaction transaction(m_db);
  StoreStatus status = Status(transaction.begun(), "cannot note an upload");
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
    status = Status(transaction.Commit(), "cannot note an upload");
  }
  return status;
}

// Hands each matching row to the callback without building a CheckResult. A callback that returns
// false ends the reading, which still counts as success. The row is valid only during the call.
StoreStatus SqliteResultStore::QueryRows(const ResultFilter& filter,
                                         const std::function<bool(const StoredRow&)>& each) {
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  // Times are kept as ISO 8601 texts of one width, which sort as they read.
  Statement s(m_db,
              "SELECT " + SelectList(m_version) +
                  ", uploaded FROM results WHERE (?1 IS NULL OR started_utc >= ?1) AND (?2 IS NULL OR started_utc < ?2)"
                  " AND (?3 IS NULL OR verdict = ?3) AND (?4 IS NULL OR result_id = ?4) AND (?5 IS NULL OR serial = ?5)"
                  " ORDER BY started_utc, result_id");
  if (s.code() != SQLITE_OK) {
    return Status(s.code(), "cannot read the results");
  }
  // A parameter left unbound is NULL, which makes its condition true for any row. With only a
  // start time given, ?1 limits the rows and ?2 to ?5 do nothing. The start is included and the
  // end is not, so adjoining ranges share no result.
  if (filter.sinceUtcMs) {
    s.Text(1, FormatUtc(*filter.sinceUtcMs));
  }
  if (filter.untilUtcMs) {
    s.Text(2, FormatUtc(*filter.untilUtcMs));
  }
  if (filter.verdict) {
    s.Text(3, VerdictName(*filter.verdict));
  }
  if (filter.resultId) {
    s.Text(4, *filter.resultId);
  }
  if (filter.serial) {
    s.Text(5, *filter.serial);
  }
  int code = SQLITE_OK;
  while ((code = sqlite3_step(s.get())) == SQLITE_ROW) {
    if (!each(StoredRow(s.get()))) {
      return StoreStatus::Ok();
    }
  }
  return Status(code, "cannot read the results");
}

StoreStatus SqliteResultStore::Query(const ResultFilter& filter, const std::function<bool(const CheckResult&)>& each) {
  StoreStatus broken;
  // Stopping the rows early looks like success to QueryRows, so an unreadable row is noted in
  // broken, which replaces that success at the end. An error of the reading itself comes first.
  StoreStatus status = QueryRows(filter, [&](const StoredRow& row) {
    auto result = ResultOf(row);
    if (!result) {
      broken = {StoreStatus::Code::Corrupt,
                Describe() + ": result " + std::string(row.text(0)) + " cannot be read back"};
      return false;
    }
    return each(*result);
  });
  return status.ok() ? broken : status;
}

// Like MarkUploaded, but for any state and without regard to the one before, so it can also put a
// row back to waiting.
StoreStatus SqliteResultStore::SetUploadState(const std::vector<std::string>& resultIds, UploadState state) {
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  SqliteTransaction transaction(m_db);
  StoreStatus status = Status(transaction.begun(), "cannot note an upload");
  if (!status.ok()) {
    return status;
  }
  {
    Statement s(m_db, "UPDATE results SET uploaded = ?1 WHERE result_id = ?2");
    status = Status(s.code(), "cannot note an upload");
    for (std::size_t i = 0; status.ok() && i < resultIds.size(); ++i) {
      sqlite3_reset(s.get());
      s.Int(1, static_cast<int64_t>(state));
      s.Text(2, resultIds[i]);
      status = Status(sqlite3_step(s.get()), "cannot note an upload");
    }
  }
  if (status.ok()) {
    status = Status(transaction.Commit(), "cannot note an upload");
  }
  return status;
}

// Fills in serials for results stored while theirs was pending. The condition serial_pending = 1
// lets this happen once: a second call for the same result matches no row and leaves the first
// serial in place. Of the upload states only 1 goes back to 0; a row that was waiting or set aside
// keeps its state.
StoreStatus SqliteResultStore::CompleteSerials(std::span<const CheckResult> results) {
  if (m_db == nullptr) {
    return {StoreStatus::Code::Failed, Describe() + ": not open"};
  }
  if (results.empty()) {
    return StoreStatus::Ok();
  }
  SqliteTransaction transaction(m_db);
  StoreStatus status = Status(transaction.begun(), "cannot complete a serial");
  if (!status.ok()) {
    return status;
  }
  {
    // A result uploaded in its pending form goes up again, completed.
    Statement s(m_db,
                "UPDATE results SET serial = ?2, serial_pending = 0, uploaded = CASE uploaded WHEN 1 THEN 0 ELSE "
                "uploaded END WHERE result_id = ?1 AND serial_pending = 1");
    status = Status(s.code(), "cannot complete a serial");
    for (std::size_t i = 0; status.ok() && i < results.size(); ++i) {
      // A result whose serial is still pending has nothing to fill in, and would otherwise be
      // marked as complete.
      if (results[i].serialPending) continue;
      sqlite3_reset(s.get());
      s.Text(1, results[i].resultId);
      s.Text(2, results[i].serial);
      status = Status(sqlite3_step(s.get()), "cannot complete a serial");
    }
  }
  if (status.ok()) {
    status = Status(transaction.Commit(), "cannot complete a serial");
  }
  return status;
}
