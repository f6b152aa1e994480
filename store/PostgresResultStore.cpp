#include "store/PostgresResultStore.h"

#include <libpq-fe.h>
#include <poll.h>

#include <QString>
#include <cerrno>
#include <memory>

#include "store/ResultCodec.h"
#include "store/UtcTime.h"

namespace {

constexpr const char* kSchema = R"(
  CREATE TABLE IF NOT EXISTS ostrelix_schema (version integer NOT NULL);
  CREATE TABLE IF NOT EXISTS ostrelix_results (
    result_id text PRIMARY KEY,
    station text NOT NULL,
    account text NOT NULL,
    serial text NOT NULL,
    started_utc timestamptz NOT NULL,
    ended_utc timestamptz NOT NULL,
    verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL')),
    failed text NOT NULL,
    rd_code text NOT NULL,
    oem_code text NOT NULL,
    firmware_date text NOT NULL,
    secondary_firmware_date text NOT NULL,
    vendor_id bigint NOT NULL,
    product_id bigint NOT NULL,
    max_x bigint NOT NULL,
    max_y bigint NOT NULL,
    max_pressure integer NOT NULL,
    lpi integer NOT NULL,
    pen_button_count integer NOT NULL,
    express_key_count integer NOT NULL,
    soft_key_count integer NOT NULL,
    param_byte_13 integer NOT NULL,
    param_byte_14 integer NOT NULL,
    param_byte_15 integer NOT NULL,
    report_kind bigint NOT NULL,
    intervals bigint NOT NULL,
    interval_min_ns bigint NOT NULL,
    interval_median_ns bigint NOT NULL,
    interval_p99_ns bigint NOT NULL,
    interval_max_ns bigint NOT NULL,
    jitter_ns double precision NOT NULL,
    gaps bigint NOT NULL,
    rate_hz double precision NOT NULL,
    items jsonb NOT NULL,
    received_utc timestamptz NOT NULL DEFAULT now());
  CREATE INDEX IF NOT EXISTS ostrelix_results_by_start ON ostrelix_results (started_utc);
)";

constexpr const char* kInsert =
    "INSERT INTO ostrelix_results (result_id, station, account, serial, started_utc, ended_utc, verdict, failed, "
    "rd_code, oem_code, firmware_date, secondary_firmware_date, vendor_id, product_id, max_x, max_y, max_pressure, "
    "lpi, pen_button_count, express_key_count, soft_key_count, param_byte_13, param_byte_14, param_byte_15, "
    "report_kind, intervals, interval_min_ns, interval_median_ns, interval_p99_ns, interval_max_ns, jitter_ns, gaps, "
    "rate_hz, items) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, "
    "$20, $21, $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, $32, $33, $34::jsonb) "
    "ON CONFLICT (result_id) DO NOTHING";

std::string Utf8(const std::u16string& text) {
  return QString::fromStdU16String(text).toStdString();
}

std::string Real(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

std::vector<std::string> Params(const CheckResult& r) {
  const DeviceInfo& d = r.identity;
  const TimingFigures& t = r.timing;
  std::vector<std::string> p = {r.resultId,
                                r.station,
                                r.account,
                                r.serial,
                                FormatUtc(r.startUtcMs),
                                FormatUtc(r.endUtcMs),
                                VerdictName(r.verdict),
                                FailedText(r),
                                Utf8(d.rdCode),
                                Utf8(d.oemCode),
                                Utf8(d.firmwareDate),
                                Utf8(d.secondaryFirmwareDate)};
  for (const int64_t v :
       {int64_t{d.vendorId}, int64_t{d.productId}, int64_t{d.maxX}, int64_t{d.maxY}, int64_t{d.maxPressure},
        int64_t{d.lpi}, int64_t{d.penButtonCount}, int64_t{d.expressKeyCount}, int64_t{d.softKeyCount},
        int64_t{d.paramByte13}, int64_t{d.paramByte14}, int64_t{d.paramByte15}, int64_t{d.reportKind},
        static_cast<int64_t>(t.intervals), t.minNs, t.medianNs, t.p99Ns, t.maxNs}) {
    p.push_back(std::to_string(v));
  }
  p.push_back(Real(t.jitterNs));
  p.push_back(std::to_string(t.gaps));
  p.push_back(Real(t.rateHz()));
  p.push_back(CompactJson(ItemsToJson(r.items)));
  return p;
}

struct ConninfoDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

StoreStatus PostgresResultStore::CheckConnection(const std::string& connection) {
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfoParse(connection.c_str(), &error));
  if (options == nullptr) {
    // libpq's message quotes the string, which might hold a secret: not shown.
    PQfreemem(error);
    return {StoreStatus::Code::Refused, "QC.cfg: ResultServer is not a valid PostgreSQL connection string"};
  }
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0') {
      return {StoreStatus::Code::Refused,
              "QC.cfg: ResultServer holds a password; it is not used. Put the password in the PostgreSQL password "
              "file (~/.pgpass) and take it out of QC.cfg"};
    }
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
  if (m_conn != nullptr) {
    return StoreStatus::Ok();
  }
  if (StoreStatus check = CheckConnection(m_connection); !check.ok()) {
    return check;
  }
  const auto deadline = Clock::now() + m_timeout;
  // The string first, expanded; then settings of ours that it cannot undo.
  const char* keywords[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
  const char* values[] = {m_connection.c_str(), "UTF8", "ostrelix", nullptr};
  m_conn = PQconnectStartParams(keywords, values, 1);
  if (m_conn == nullptr) {
    return {StoreStatus::Code::Failed, m_describe + ": out of memory"};
  }
  if (PQstatus(m_conn) == CONNECTION_BAD) {
    return Lost("cannot connect");
  }
  // The server's notices ("relation already exists, skipping") are not for
  // the operator; libpq would print them on stderr.
  PQsetNoticeProcessor(
      m_conn, [](void*, const char*) {}, nullptr);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      if (PQconnectionNeedsPassword(m_conn) != 0) {
        Disconnect();
        return {StoreStatus::Code::Refused,
                m_describe + ": the server asks for a password; put it in the PostgreSQL password file (~/.pgpass)"};
      }
      return Lost("cannot connect");
    }
    if (StoreStatus waited = Wait(state == PGRES_POLLING_WRITING, deadline); !waited.ok()) {
      return waited;
    }
    state = PQconnectPoll(m_conn);
  }
  if (PQsetnonblocking(m_conn, 1) != 0) {
    return Lost("cannot connect");
  }
  std::string version;
  StoreStatus status = Exec(kSchema, {}, nullptr, deadline);
  if (status.ok()) {
    status = Exec("SELECT coalesce(max(version), 0) FROM ostrelix_schema", {}, &version, deadline);
  }
  if (status.ok() && version == "0") {
    status = Exec("INSERT INTO ostrelix_schema (version) VALUES (" + std::to_string(kSchemaVersion) + ")", {}, nullptr,
                  deadline);
  } else if (status.ok() && version != std::to_string(kSchemaVersion)) {
    Disconnect();
    return {StoreStatus::Code::Refused, m_describe + ": its results tables are of schema " + version +
                                            ", this program writes " + std::to_string(kSchemaVersion)};
  }
  if (!status.ok()) {
    Disconnect();
  }
  return status;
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
  for (;;) {
    const int flushed = PQflush(m_conn);
    if (flushed < 0) return Lost("cannot send a command");
    if (flushed == 0) break;
    if (StoreStatus waited = Wait(true, deadline); !waited.ok()) return waited;
    if (PQconsumeInput(m_conn) == 0) return Lost("connection lost");
  }
  StoreStatus status;
  for (;;) {
    while (PQisBusy(m_conn) != 0) {
      if (StoreStatus waited = Wait(false, deadline); !waited.ok()) return waited;
      if (PQconsumeInput(m_conn) == 0) return Lost("connection lost");
    }
    PGresult* result = PQgetResult(m_conn);
    if (result == nullptr) {
      break;
    }
    const ExecStatusType type = PQresultStatus(result);
    if (type == PGRES_FATAL_ERROR || type == PGRES_BAD_RESPONSE || type == PGRES_NONFATAL_ERROR) {
      if (status.ok()) {
        status = {StoreStatus::Code::Failed, m_describe + ": " + Trim(PQresultErrorMessage(result))};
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

StoreStatus PostgresResultStore::Put(std::span<const CheckResult> results) {
  if (results.empty()) {
    return StoreStatus::Ok();
  }
  if (StoreStatus status = Connect(); !status.ok()) {
    return status;
  }
  const auto deadline = Clock::now() + m_timeout;
  StoreStatus status = Exec("BEGIN", {}, nullptr, deadline);
  for (std::size_t i = 0; status.ok() && i < results.size(); ++i) {
    status = Exec(kInsert, Params(results[i]), nullptr, deadline);
  }
  if (status.ok()) {
    status = Exec("COMMIT", {}, nullptr, deadline);
  }
  if (!status.ok() && m_conn != nullptr) {
    // A failed command leaves the transaction aborted; start clean next time.
    Disconnect();
  }
  return status;
}
