/*
 * Connects to the results server with libpq and asks it, in SQL, what the connecting account may
 * do there, turning the answers into lines of facts and problems. The work runs in a fixed order:
 * the connection string, the connection, one row about account and schema, then either the rights
 * on existing tables or a rolled-back trial of making them. Each stage relies on the one before,
 * so a failure to connect or to get such a row ends the check, while missing rights are gathered
 * and reported together. The unique_ptr aliases free connections and results on each of those
 * early returns.
 */
#include "store/ServerCheck.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "config/PrintableText.h"
#include "store/PostgresResultStore.h"

namespace {

// PQfinish is also what frees a connection that failed to open, so the handle may be owned before
// its status is looked at.
struct ConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Strips line feeds and spaces from the end only; libpq ends its messages with a line feed, which
// would break the one-line reports.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The server's own words of a failed command, first line only.
std::string ServerMessage(const PGresult* result) {
  std::string text = Trim(PQresultErrorMessage(result));
  // What follows the first line feed (DETAIL, HINT, the position in the statement) is cut off
  // here.
  if (const std::size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  // The prefix is eight characters, two of them the spaces after the colon. A server that reports
  // in another language has another prefix, which then stays in the text.
  if (text.starts_with("ERROR:  ")) text.erase(0, 8);
  return Printable(text, 300);
}

// One row of text values, or nothing (with the server's message) when the
// command failed.
std::optional<std::vector<std::string>> Row(PGconn* conn, const std::string& sql, std::string* error) {
  // PQexec gives null when it runs out of memory; PQresultStatus reads null as a fatal error, so
  // that case takes the failure path too.
  const Result result(PQexec(conn, sql.c_str()));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
    *error = ServerMessage(result.get());
    return std::nullopt;
  }
  const int fields = PQnfields(result.get());
  std::vector<std::string> values;
  values.reserve(static_cast<std::size_t>(fields));
  // PQgetvalue gives an empty string for SQL NULL, so the two cannot be told apart here; the
  // queries use coalesce where the difference would matter. The values are copied because the
  // result is freed on return.
  for (int i = 0; i < fields; ++i) values.emplace_back(PQgetvalue(result.get(), 0, i));
  return values;
}

std::string Quoted(const std::string& name) {
  return "\"" + Printable(name, 64) + "\"";
}

}  // namespace

// Problems come in two sorts: those after which nothing more can be asked return at once, and
// missing rights are collected so that one run lists them together.
ServerCheckReport CheckResultServer(const std::string& connection, std::chrono::seconds timeout) {
  ServerCheckReport report;
  if (const StoreStatus usable = PostgresResultStore::CheckConnection(connection); !usable.ok()) {
    report.problems.push_back(usable.message);
    return report;
  }
  const std::string describe = PostgresResultStore(connection, timeout).Describe();
  // The string first, expanded; then what the station itself sets, and a
  // bound on the connection's wait.
  const std::string seconds = std::to_string(std::max<int64_t>(1, timeout.count()));
  // The two arrays run in parallel and end with null. With the last argument of PQconnectdbParams
  // at 1, the dbname value is expanded as a whole connection string, and the keywords after it
  // override what it says. The fallback name counts only if the string sets no application_name.
  // The wait is at least 1 second because libpq takes 0 as waiting without end.
  const char* keywords[] = {"dbname", "connect_timeout", "client_encoding", "fallback_application_name", nullptr};
  const char* values[] = {connection.c_str(), seconds.c_str(), "UTF8", "ostrelix", nullptr};
  const std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdbParams(keywords, values, 1));
  if (conn == nullptr) {
    report.problems.push_back(describe + ": out of memory");
    return report;
  }
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    // True only when the server demanded a password and none was available; a wrong password comes
    // out below as a plain connection error.
    if (PQconnectionNeedsPassword(conn.get()) != 0) {
      report.problems.push_back(describe +
                                ": the server asks for a password; put it in the PostgreSQL password file "
                                "(~/.pgpass, or the file $PGPASSFILE names; mode 0600)");
    } else {
      report.problems.push_back(describe + ": cannot connect: " + Printable(Trim(PQerrorMessage(conn.get())), 300));
    }
    return report;
  }
  // By default libpq prints the server's notices to stderr, where they would mix with the report.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  // Stays true even if a later query fails: it tells of the connection, not of the rights.
  report.connected = true;

  std::string error;
  // Where the station's tables go (the first schema of the search path that
  // exists) and what the account may do there.
  const auto about = Row(conn.get(),
                         "SELECT current_user, current_database(), coalesce(current_schema(), ''), "
                         "current_setting('server_version'), current_setting('server_version_num'), "
                         "coalesce(has_schema_privilege(current_schema(), 'USAGE'), false), "
                         "coalesce(has_schema_privilege(current_schema(), 'CREATE'), false), "
                         "to_regclass(quote_ident(current_schema()) || '.ostrelix_results') IS NOT NULL, "
                         "to_regclass(quote_ident(current_schema()) || '.ostrelix_schema') IS NOT NULL",
                         &error);
  if (!about) {
    report.problems.push_back(describe + ": " + error);
    return report;
  }
  // The indexes follow the order of the SELECT list above, so a column added there must go at its
  // end or shift these. The references point into the row, which lives until the function returns.
  const std::string& user = (*about)[0];
  const std::string& schema = (*about)[2];
  // The number form compares easily: 15.4 reports 150004 and 14.9 reports 140009, so 150000 parts
  // the two.
  const int version = std::atoi((*about)[4].c_str());
  const bool usage = (*about)[5] == "t";
  const bool create = (*about)[6] == "t";
  const bool hasResults = (*about)[7] == "t";
  const bool hasSchemaTable = (*about)[8] == "t";
  report.facts.push_back("connected to " + describe + " (PostgreSQL " + Printable((*about)[3], 40) + ") as " +
                         Quoted(user) + ", database " + Quoted((*about)[1]) +
                         (schema.empty() ? std::string() : ", schema " + Quoted(schema)));
  // current_schema() is NULL when no schema of the search path exists, and coalesce made that
  // empty. The privilege messages below would have no schema to name.
  if (schema.empty()) {
    report.problems.push_back(
        "no schema of the account's search_path exists: the results tables have nowhere to go "
        "(make one, or set the account's search_path)");
    return report;
  }
  const std::string grantee = Quoted(user);
  // Both tables must exist. With only one of them the account still needs CREATE, and the check
  // goes the way of missing tables.
  const bool tablesThere = hasResults && hasSchemaTable;
  if (!usage) {
    report.problems.push_back("lacks USAGE on schema " + Quoted(schema) + " (GRANT USAGE ON SCHEMA " + Quoted(schema) +
                              " TO " + grantee + ")");
  }
  if (!tablesThere && !create) {
    std::string line = "lacks CREATE on schema " + Quoted(schema) +
                       ": the station makes its results tables there at its first upload (GRANT CREATE ON SCHEMA " +
                       Quoted(schema) + " TO " + grantee + ", or make the tables as their owner)";
    if (schema == "public" && version >= 150000) {
      line += "; PostgreSQL 15 and later no longer grant CREATE on public to every account";
    }
    report.problems.push_back(line);
  }
  const std::string results = "to_regclass(quote_ident(current_schema()) || '.ostrelix_results')";
  const std::string versions = "to_regclass(quote_ident(current_schema()) || '.ostrelix_schema')";
  if (tablesThere) {
    // Column order: INSERT, SELECT on the results, SELECT on the versions, membership in the
    // owner's role, UPDATE. The last two are read out of order below.
    const auto rights = Row(conn.get(),
                            "SELECT has_table_privilege(" + results + ", 'INSERT'), has_table_privilege(" + results +
                                ", 'SELECT'), has_table_privilege(" + versions +
                                ", 'SELECT'), pg_has_role((SELECT relowner FROM pg_class WHERE oid = " + results +
                                "), 'USAGE'), " + "has_table_privilege(" + results + ", 'UPDATE')",
                            &error);
    if (!rights) {
      report.problems.push_back(describe + ": " + error);
      return report;
    }
    if ((*rights)[0] != "t") report.problems.push_back("lacks INSERT on table ostrelix_results");
    if ((*rights)[1] != "t") {
      report.problems.push_back(
          "lacks SELECT on table ostrelix_results (an insert that skips a result the server already has reads its "
          "result_id)");
    }
    if ((*rights)[4] != "t") {
      report.problems.push_back(
          "lacks UPDATE on table ostrelix_results (a serial typed after its result was uploaded completes the "
          "server's row)");
    }
    const bool owner = (*rights)[3] == "t";
    // The version is read only with the right to read it; otherwise the query would fail on the
    // very right just reported.
    if ((*rights)[2] != "t") {
      report.problems.push_back("lacks SELECT on table ostrelix_schema (the tables' schema version)");
    } else if (const auto stored = Row(conn.get(), "SELECT coalesce(max(version), 0) FROM ostrelix_schema", &error)) {
      const int tables = std::atoi((*stored)[0].c_str());
      // An empty version table gives 0 through coalesce and is reported here, as is a version
      // above the one this program writes. An older version from 1 up is a problem only for an
      // account that does not own the tables.
      if (tables < 1 || tables > PostgresResultStore::kSchemaVersion) {
        report.problems.push_back("its results tables are of schema " + Printable((*stored)[0], 20) +
                                  ", this program writes " + std::to_string(PostgresResultStore::kSchemaVersion));
      } else if (tables < PostgresResultStore::kSchemaVersion && !owner) {
        report.problems.push_back("its results tables are of schema " + std::to_string(tables) +
                                  ": bringing them to schema " + std::to_string(PostgresResultStore::kSchemaVersion) +
                                  " needs their owner (ALTER TABLE ostrelix_results OWNER TO " + grantee +
                                  ", or let the next station of this version that owns them connect first)");
      }
    }
    report.facts.push_back("the results tables are there");
  } else {
    report.facts.push_back("the results tables are not there yet: the station makes them at its first upload");
    // The station's own statements, tried and rolled back: what the
    // questions above do not foresee shows here in the server's words.
    if (report.problems.empty()) {
      // PostgreSQL undoes CREATE TABLE with the transaction, so the trial leaves no tables behind.
      // It runs only with no problem found so far, since a known lack of rights would merely fail
      // again in other words.
      const Result begin(PQexec(conn.get(), "BEGIN"));
      const Result trial(PQexec(conn.get(), PostgresResultStore::CreateTablesSql().c_str()));
      if (PQresultStatus(trial.get()) != PGRES_COMMAND_OK) {
        report.problems.push_back("the station's tables cannot be made: " + ServerMessage(trial.get()));
      }
      // Needed after a failed trial as well: the failure leaves the transaction aborted but still
      // open.
      const Result rollback(PQexec(conn.get(), "ROLLBACK"));
    }
  }
  if (report.problems.empty()) {
    report.facts.push_back("the account has what the station needs to upload its results");
  }
  return report;
}
