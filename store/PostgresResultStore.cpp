#include "store/PostgresResultStore.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "store/LibpqLoader.h"
#include "store/ResultCodec.h"
#include "store/ResultColumns.h"
#include "store/UtcTime.h"

namespace {

std::span<const ResultColumn> Columns() {
  return ResultColumns();
}

std::string CheckOf(const ResultColumn& c) {
  if (c.allowed.empty()) return {};
  std::string sql = std::string(" CHECK (") + c.name + " IN (";
  for (const char* value : c.allowed) sql += std::string(value == c.allowed.front() ? "'" : ", '") + value + "'";
  return sql + "))";
}

// The results table as this version of the program makes it. A column's
// CHECK gets PostgreSQL's own name for it (ostrelix_results_verdict_check),
// the name the steps below replace.
std::string CreateTables() {
  std::string sql =
      "CREATE TABLE ostrelix_schema (version integer NOT NULL);"
      "CREATE TABLE ostrelix_results (";
  for (const ResultColumn& c : Columns()) {
    sql += std::string(c.name) + " " + c.postgresType + (&c == Columns().data() ? " PRIMARY KEY" : " NOT NULL") +
           CheckOf(c) + ", ";
  }
  return sql +
         "received_utc timestamptz NOT NULL DEFAULT now());"
         "CREATE INDEX ostrelix_results_by_start ON ostrelix_results (started_utc);"
         "INSERT INTO ostrelix_schema (version) VALUES (" +
         std::to_string(PostgresResultStore::kSchemaVersion) + ");";
}

// Brings the tables of an older schema up to this one: the columns it lacks
// added (with their values for the rows it holds), the CHECKs of the columns
// whose values changed replaced.
std::string Upgrade(int fromVersion) {
  std::string sql = "ALTER TABLE ostrelix_results ";
  for (const ResultColumn& c : Columns()) {
    if (c.since > fromVersion) {
      sql += std::string("ADD COLUMN ") + c.name + " " + c.postgresType + " NOT NULL DEFAULT " + c.before + CheckOf(c) +
             ", ";
    } else if (!c.allowed.empty()) {
      const std::string constraint = std::string("ostrelix_results_") + c.name + "_check";
      sql += "DROP CONSTRAINT IF EXISTS " + constraint;
      sql += ", ADD CONSTRAINT " + constraint + CheckOf(c) + ", ";
    }
  }
  sql.resize(sql.size() - 2);
  return sql + "; UPDATE ostrelix_schema SET version = " + std::to_string(PostgresResultStore::kSchemaVersion) + ";";
}

std::string InsertStatement() {
  std::string values;
  for (std::size_t i = 0; i < Columns().size(); ++i) {
    values +=
        (i == 0 ? "$" : ", $") + std::to_string(i + 1) + (Columns()[i].kind == ColumnKind::Items ? "::jsonb" : "");
  }
  // A result is inserted once; sent again with its serial completed (it was
  // uploaded while the serial was still asked for), it completes the row.
  return "INSERT INTO ostrelix_results (" + ResultColumnList() + ") VALUES (" + values +
         ") ON CONFLICT (result_id) DO UPDATE SET serial = EXCLUDED.serial, serial_pending = false"
         " WHERE ostrelix_results.serial_pending AND NOT EXCLUDED.serial_pending";
}

std::string Real(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// A result's values as the parameters of InsertStatement(), in text form.
std::vector<std::string> Params(const CheckResult& r) {
  std::vector<std::string> p;
  p.reserve(Columns().size());
  ColumnValue value;
  for (const ResultColumn& c : Columns()) {
    c.get(r, value);
    switch (c.kind) {
      case ColumnKind::Text:
        p.push_back(value.text);
        break;
      case ColumnKind::Items:
        // The server keeps the items as objects, which its queries can name.
        p.push_back(CompactJson(ItemsToJson(r.items)));
        break;
      case ColumnKind::Time:
        p.push_back(FormatUtc(value.number));
        break;
      case ColumnKind::Integer:
      case ColumnKind::HexId:
        p.push_back(std::to_string(value.number));
        break;
      case ColumnKind::Flag:
        p.push_back(value.number != 0 ? "true" : "false");
        break;
      case ColumnKind::Real:
        p.push_back(Real(value.real));
        break;
    }
  }
  return p;
}

// A column as the read below selects it from tables of schema `version`:
// times as milliseconds since 1970 (the stores' own unit, exact: they were
// written in milliseconds), flags as 0 or 1, the items as their JSON text;
// a column newer than the tables as its value for rows from before it.
std::string Selected(const ResultColumn& c, int version) {
  std::string value = c.since <= version || c.before == nullptr ? std::string(c.name)
                                                                : std::string("(") + c.before + ")::" + c.postgresType;
  switch (c.kind) {
    case ColumnKind::Time:
      return "(extract(epoch FROM " + value + ") * 1000)::bigint";
    case ColumnKind::Flag:
      return value + "::int";
    case ColumnKind::Items:
      return value + "::text";
    case ColumnKind::Text:
    case ColumnKind::Integer:
    case ColumnKind::HexId:
    case ColumnKind::Real:
      break;
  }
  return value;
}

// The read of the results a filter takes ($1 since, $2 until, $3 verdict,
// $4 id, $5 serial; NULL: any), oldest first as the station's store gives
// them (ids compared byte by byte, as SQLite does, whatever the database's
// collation).
std::string SelectStatement(int version) {
  std::string list;
  for (const ResultColumn& c : Columns()) list += (list.empty() ? "" : ", ") + Selected(c, version);
  return "SELECT " + list +
         " FROM ostrelix_results WHERE ($1::timestamptz IS NULL OR started_utc >= $1::timestamptz)"
         " AND ($2::timestamptz IS NULL OR started_utc < $2::timestamptz) AND ($3::text IS NULL OR verdict = $3::text)"
         " AND ($4::text IS NULL OR result_id = $4::text) AND ($5::text IS NULL OR serial = $5::text)"
         " ORDER BY started_utc, result_id COLLATE \"C\"";
}

bool Number(std::string_view text, int64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// One row of SelectStatement() as a result; nothing when a value is not one
// a result holds (the same refusals as the station's store).
std::optional<CheckResult> ResultOfRow(const pg_result* row) {
  if (PQnfields(row) != static_cast<int>(Columns().size())) return std::nullopt;
  CheckResult r;
  ColumnValue value;
  for (std::size_t i = 0; i < Columns().size(); ++i) {
    const ResultColumn& c = Columns()[i];
    if (c.set == nullptr) continue;
    const int field = static_cast<int>(i);
    const std::string_view text(PQgetvalue(row, 0, field), static_cast<std::size_t>(PQgetlength(row, 0, field)));
    switch (c.kind) {
      case ColumnKind::Text:
        value.text = text;
        break;
      case ColumnKind::Items: {
        // The server keeps the items as objects; the column table reads
        // them in the station's form.
        const auto json = ParseJson(text);
        auto items = json ? ItemsFromJson(*json) : std::nullopt;
        if (!items) return std::nullopt;
        value.text = ItemsToRowsText(*items);
        break;
      }
      case ColumnKind::Time:
      case ColumnKind::Integer:
      case ColumnKind::Flag:
      case ColumnKind::HexId:
        if (!Number(text, value.number)) return std::nullopt;
        break;
      case ColumnKind::Real: {
        // from_chars: the C locale's point whatever the program's locale.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value.real);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        break;
      }
    }
    if (PQgetisnull(row, 0, field) != 0 || !c.set(value, r)) return std::nullopt;
  }
  return r;
}

struct ConninfoDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string PostgresResultStore::CreateTablesSql() {
  return CreateTables();
}

StoreStatus PostgresResultStore::CheckConnection(const std::string& connection) {
  if (std::string why; !LibpqLoaded(&why)) {
    return {StoreStatus::Code::Failed, why};
  }
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfoParse(connection.c_str(), &error));
  if (options == nullptr) {
    // libpq's message quotes the string, which might hold a secret: not shown.
    PQfreemem(error);
    return {StoreStatus::Code::Refused, "QC.cfg: ResultServer is not a valid PostgreSQL connection string"};
  }
  // Every secret is refused alike: those libpq itself hides ("*": password,
  // sslpassword, and whatever a later libpq adds), and those named here in
  // case a libpq does not mark them.
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    const std::string_view key = o->keyword;
    const bool secret = (o->dispchar != nullptr && std::string_view(o->dispchar) == "*") || key == "password" ||
                        key == "sslpassword" || key == "oauth_client_secret";
    if (!secret || o->val == nullptr || o->val[0] == '\0') {
      continue;
    }
    if (key == "password") {
      return {StoreStatus::Code::Refused,
              "QC.cfg: ResultServer holds a password; it is not used. Put the password in the PostgreSQL password "
              "file (~/.pgpass, or the file $PGPASSFILE names) and take it out of QC.cfg"};
    }
    return {StoreStatus::Code::Refused,
            "QC.cfg: ResultServer holds a secret (" + std::string(key) +
                "); it is not used. Keep the client key unencrypted and readable only by the station's account "
                "(~/.postgresql/postgresql.key, mode 0600, or the file sslkey names), and take the secret out of "
                "QC.cfg"};
  }
  return StoreStatus::Ok();
}

PostgresResultStore::PostgresResultStore(std::string connection, std::chrono::milliseconds timeout, int stopFd)
    : m_connection(std::move(connection)), m_timeout(timeout), m_stopFd(stopFd) {
  std::string host = "localhost";
  std::string port;
  std::string dbname;
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfoParse(m_connection.c_str(), &error));
  PQfreemem(error);
  if (options != nullptr) {
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
      if (o->val == nullptr || o->val[0] == '\0') continue;
      const std::string_view key = o->keyword;
      if (key == "host" || (key == "hostaddr" && host == "localhost")) host = o->val;
      if (key == "port") port = o->val;
      if (key == "dbname") dbname = o->val;
    }
  }
  m_describe = "PostgreSQL server " + host + (port.empty() ? "" : ":" + port) + (dbname.empty() ? "" : "/" + dbname);
}

PostgresResultStore::~PostgresResultStore() {
  Disconnect();
}

std::string PostgresResultStore::Describe() const {
  return m_describe;
}

void PostgresResultStore::Disconnect() {
  if (m_conn != nullptr) {
    PQfinish(m_conn);
    m_conn = nullptr;
  }
  m_tablesReady = false;
}

StoreStatus PostgresResultStore::Lost(const std::string& doing) {
  std::string why = m_conn != nullptr ? Trim(PQerrorMessage(m_conn)) : std::string();
  Disconnect();
  return {StoreStatus::Code::Unreachable, m_describe + ": " + doing + (why.empty() ? "" : ": " + why)};
}

StoreStatus PostgresResultStore::Wait(bool forWrite, Clock::time_point deadline) {
  for (;;) {
    const int socket = PQsocket(m_conn);
    if (socket < 0) {
      return Lost("no connection");
    }
    pollfd fds[2] = {{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {m_stopFd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      Disconnect();
      return {StoreStatus::Code::Unreachable,
              m_describe + ": no answer within " + std::to_string(m_timeout.count() / 1000) + " s"};
    }
    const int n = poll(fds, m_stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (n < 0 && errno != EINTR) {
      return Lost("cannot wait for the server");
    }
    if (m_stopFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      Disconnect();
      return {StoreStatus::Code::Unreachable, m_describe + ": stopped"};
    }
    if (n > 0 && fds[0].revents != 0) {
      return StoreStatus::Ok();
    }
  }
}

StoreStatus PostgresResultStore::Connect() {
  if (m_conn != nullptr && m_tablesReady) {
    return StoreStatus::Ok();
  }
  const auto deadline = Clock::now() + m_timeout;
  if (StoreStatus opened = Open(deadline); !opened.ok()) {
    return opened;
  }
  if (StoreStatus status = PrepareTables(deadline); !status.ok()) {
    Disconnect();
    return status;
  }
  m_tablesReady = true;
  return StoreStatus::Ok();
}

StoreStatus PostgresResultStore::Open(Clock::time_point deadline) {
  if (m_conn != nullptr) {
    return StoreStatus::Ok();
  }
  if (StoreStatus check = CheckConnection(m_connection); !check.ok()) {
    return check;
  }
  // The string first, expanded; then settings of ours that it cannot undo.
  const PostgresConnector::Parameters parameters = {
      {"dbname", m_connection}, {"client_encoding", "UTF8"}, {"fallback_application_name", "ostrelix"}};
  switch (m_connector.Open(parameters, deadline, m_stopFd, m_conn)) {
    case PostgresConnector::Outcome::Opened:
      break;
    case PostgresConnector::Outcome::Failed:
      if (PQconnectionNeedsPassword(m_conn) != 0) {
        Disconnect();
        return {StoreStatus::Code::Refused,
                m_describe + ": the server asks for a password; put it in the PostgreSQL password file (~/.pgpass)"};
      }
      return Lost("cannot connect");
    case PostgresConnector::Outcome::TimedOut:
      return {StoreStatus::Code::Unreachable,
              m_describe + ": no answer within " + std::to_string(m_timeout.count() / 1000) + " s"};
    case PostgresConnector::Outcome::Stopped:
      return {StoreStatus::Code::Unreachable, m_describe + ": stopped"};
    case PostgresConnector::Outcome::NoMemory:
      return {StoreStatus::Code::Failed, m_describe + ": out of memory"};
  }
  return StoreStatus::Ok();
}

StoreStatus PostgresResultStore::PrepareTables(Clock::time_point deadline) {
  Transaction transaction(*this, deadline);
  StoreStatus status = transaction.begun();
  // Stations that connect at once take turns here, so the tables are made
  // or brought up to date once (the lock ends with the transaction).
  if (status.ok()) {
    status = Exec("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")", {}, nullptr, deadline);
  }
  std::string exists;
  if (status.ok()) {
    status = Exec("SELECT to_regclass('ostrelix_schema') IS NOT NULL", {}, &exists, deadline);
  }
  if (status.ok() && exists != "t") {
    status = Exec(CreateTables(), {}, nullptr, deadline);
    return status.ok() ? transaction.Commit() : status;
  }
  std::string version;
  if (status.ok()) {
    status = Exec("SELECT coalesce(max(version), 0) FROM ostrelix_schema", {}, &version, deadline);
  }
  if (!status.ok()) {
    return status;
  }
  const int found = std::atoi(version.c_str());
  if (found < 1 || found > kSchemaVersion) {
    return {StoreStatus::Code::Refused, m_describe + ": its results tables are of schema " + version +
                                            ", this program writes " + std::to_string(kSchemaVersion)};
  }
  if (found < kSchemaVersion) {
    status = Exec(Upgrade(found), {}, nullptr, deadline);
    if (!status.ok()) {
      status.message += " (bringing the results tables from schema " + version + " to " +
                        std::to_string(kSchemaVersion) + " needs the tables' owner)";
      return status;
    }
  }
  return transaction.Commit();
}

PostgresResultStore::Transaction::Transaction(PostgresResultStore& store, Clock::time_point deadline)
    : m_store(store), m_deadline(deadline), m_begun(store.Exec("BEGIN", {}, nullptr, deadline)) {}

PostgresResultStore::Transaction::~Transaction() {
  if (!m_ended) {
    // Dropping the connection ends the transaction on the server; a ROLLBACK
    // would be one more wait on a server that may not answer.
    m_store.Disconnect();
  }
}

StoreStatus PostgresResultStore::Transaction::Commit() {
  StoreStatus status = m_begun.ok() ? m_store.Exec("COMMIT", {}, nullptr, m_deadline) : m_begun;
  m_ended = status.ok();
  return status;
}

void PostgresResultStore::Transaction::RollBack() {
  m_ended = m_begun.ok() && m_store.m_conn != nullptr && m_store.Exec("ROLLBACK", {}, nullptr, m_deadline).ok();
}

StoreStatus PostgresResultStore::Flush(Clock::time_point deadline) {
  for (;;) {
    const int flushed = PQflush(m_conn);
    if (flushed < 0) return Lost("cannot send a command");
    if (flushed == 0) return StoreStatus::Ok();
    if (StoreStatus waited = Wait(true, deadline); !waited.ok()) return waited;
    if (PQconsumeInput(m_conn) == 0) return Lost("connection lost");
  }
}

StoreStatus PostgresResultStore::Exec(const std::string& sql, const std::vector<std::string>& params,
                                      std::string* firstValue, Clock::time_point deadline) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  const int sent = params.empty() ? PQsendQuery(m_conn, sql.c_str())
                                  : PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                      values.data(), nullptr, nullptr, 0);
  if (sent == 0) {
    return Lost("cannot send a command");
  }
  if (StoreStatus flushed = Flush(deadline); !flushed.ok()) {
    return flushed;
  }
  StoreStatus status;
  for (;;) {
    PGresult* result = nullptr;
    if (StoreStatus next = NextResult(&result, deadline); !next.ok()) return next;
    if (result == nullptr) {
      break;
    }
    const ExecStatusType type = PQresultStatus(result);
    if (type == PGRES_FATAL_ERROR || type == PGRES_BAD_RESPONSE || type == PGRES_NONFATAL_ERROR) {
      if (status.ok()) {
        // Classes 22 (data exception) and 23 (integrity constraint): the
        // values themselves are refused, and would be again.
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const bool refusedData = state != nullptr && (std::string_view(state).starts_with("22") ||
                                                      std::string_view(state).starts_with("23"));
        status = {refusedData ? StoreStatus::Code::Rejected : StoreStatus::Code::Failed,
                  m_describe + ": " + Trim(PQresultErrorMessage(result))};
      }
    } else if (firstValue != nullptr && type == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0) {
      *firstValue = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
  }
  if (PQstatus(m_conn) == CONNECTION_BAD) {
    return Lost("connection lost");
  }
  return status;
}

StoreStatus PostgresResultStore::NextResult(pg_result** result, Clock::time_point deadline) {
  while (PQisBusy(m_conn) != 0) {
    if (StoreStatus waited = Wait(false, deadline); !waited.ok()) return waited;
    if (PQconsumeInput(m_conn) == 0) return Lost("connection lost");
  }
  *result = PQgetResult(m_conn);
  return StoreStatus::Ok();
}

StoreStatus PostgresResultStore::Put(std::span<const CheckResult> results) {
  if (results.empty()) {
    return StoreStatus::Ok();
  }
  if (StoreStatus status = Connect(); !status.ok()) {
    return status;
  }
  const auto deadline = Clock::now() + m_timeout;
  Transaction transaction(*this, deadline);
  StoreStatus status = transaction.begun();
  const std::string insert = InsertStatement();
  for (std::size_t i = 0; status.ok() && i < results.size(); ++i) {
    status = Exec(insert, Params(results[i]), nullptr, deadline);
  }
  if (status.ok()) {
    return transaction.Commit();
  }
  // When the server refused the data the connection is sound: rolled back
  // and kept (the caller tries the results one by one). Otherwise it is
  // dropped as the transaction ends.
  if (status.code == StoreStatus::Code::Rejected) {
    transaction.RollBack();
  }
  return status;
}

StoreStatus PostgresResultStore::Rows(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                                      const std::function<bool(const pg_result*)>& row) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  auto deadline = Clock::now() + m_timeout;
  if (PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        0) == 0 ||
      PQsetSingleRowMode(m_conn) == 0) {
    return Lost("cannot send a command");
  }
  if (StoreStatus flushed = Flush(deadline); !flushed.ok()) {
    return flushed;
  }
  StoreStatus status;
  for (;;) {
    PGresult* result = nullptr;
    if (StoreStatus next = NextResult(&result, deadline); !next.ok()) return next;
    if (result == nullptr) {
      break;
    }
    // The server answers: what is bounded is its silence, not the length of
    // the answer.
    deadline = Clock::now() + m_timeout;
    const ExecStatusType type = PQresultStatus(result);
    bool more = true;
    if (type == PGRES_SINGLE_TUPLE) {
      more = !status.ok() || row(result);
    } else if (type != PGRES_TUPLES_OK && status.ok()) {
      status = {StoreStatus::Code::Failed, m_describe + ": " + Trim(PQresultErrorMessage(result))};
    }
    PQclear(result);
    if (!more) {
      // The rest of the answer is not wanted: dropping the connection ends it
      // at once, where reading it to its end could take long.
      Disconnect();
      return status;
    }
  }
  if (PQstatus(m_conn) == CONNECTION_BAD) {
    return Lost("connection lost");
  }
  return status;
}

StoreStatus PostgresResultStore::Query(const ResultFilter& filter,
                                       const std::function<bool(const CheckResult&)>& each) {
  const auto deadline = Clock::now() + m_timeout;
  if (StoreStatus opened = Open(deadline); !opened.ok()) {
    return opened;
  }
  std::string exists;
  StoreStatus status = Exec(
      "SELECT to_regclass('ostrelix_schema') IS NOT NULL AND to_regclass('ostrelix_results') IS "
      "NOT NULL",
      {}, &exists, deadline);
  if (!status.ok()) {
    return status;
  }
  if (exists != "t") {
    return {StoreStatus::Code::Failed,
            m_describe + ": no results there (no table ostrelix_results: no station has uploaded to it)"};
  }
  std::string version;
  status = Exec("SELECT coalesce(max(version), 0) FROM ostrelix_schema", {}, &version, deadline);
  if (!status.ok()) {
    return status;
  }
  const int found = std::atoi(version.c_str());
  if (found < 1 || found > kSchemaVersion) {
    return {StoreStatus::Code::Refused, m_describe + ": its results tables are of schema " + version +
                                            ", this program reads up to " + std::to_string(kSchemaVersion)};
  }
  const auto text = [](const std::optional<int64_t>& ms) {
    return ms ? std::optional<std::string>(FormatUtc(*ms)) : std::nullopt;
  };
  const std::vector<std::optional<std::string>> params = {
      text(filter.sinceUtcMs), text(filter.untilUtcMs),
      filter.verdict ? std::optional<std::string>(VerdictName(*filter.verdict)) : std::nullopt, filter.resultId,
      filter.serial};
  StoreStatus broken;
  status = Rows(SelectStatement(found), params, [&](const pg_result* row) {
    auto result = ResultOfRow(row);
    if (!result) {
      const std::string id = PQnfields(row) > 0 ? PQgetvalue(row, 0, 0) : "";
      broken = {StoreStatus::Code::Corrupt, m_describe + ": result " + id + " cannot be read back"};
      return false;
    }
    return each(*result);
  });
  return status.ok() ? broken : status;
}
