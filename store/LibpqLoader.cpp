/*
 * Defines functions under libpq's own names that pass their calls on to the real library, which is
 * opened when the first of them, or LibpqLoaded, is called. One static Library object holds the
 * outcome of the load and, if it failed, the reason. Each wrapper keeps the address Resolve found
 * in a static of its own, so later calls cost little more than a null test. When there is no
 * address, the wrapper returns a fixed failure value or does nothing.
 */
#include "store/LibpqLoader.h"

#include <libpq-fe.h>

#include <QLibrary>
#include <QString>

namespace {

// The library, loaded once for the process (function-local statics are made
// once, whichever thread asks first). QLibrary loads it without making its
// symbols global, and it stays loaded for the life of the process.
struct Library {
  // The 5 asks for the library by its major version, libpq.so.5, so the unversioned name that
  // usually comes with development packages is not needed.
  QLibrary library{QStringLiteral("pq"), 5};
  bool loaded = false;
  std::string why;         // when not loaded
  // A fixed array because PQerrorMessage and PQresultErrorMessage return a plain char* into it,
  // whatever connection or result they are given. It lasts as long as the process, so callers must
  // not free it.
  char message[256] = {};  // PQerrorMessage's text when not loaded

  Library() {
    // Tried once only: a failure is remembered, and a library installed later is not found until
    // the program starts again.
    loaded = library.load();
    if (!loaded) {
      why = "the PostgreSQL client library (libpq.so.5) cannot be loaded: " + library.errorString().toStdString();
      // Ends in a line break as libpq's own messages do; the store trims it from both alike.
      const std::string line = why + "\n";
      // std::string::copy writes no terminator. Copying at most 255 characters leaves the last
      // zero of the initialiser in place; a longer reason is cut here but stays whole in `why`.
      line.copy(message, sizeof message - 1);
    }
  }
};

Library& TheLibrary() {
  static Library library;
  return library;
}

// Null both when the library did not load and when it lacks this symbol, so the wrappers need one
// test for the two cases. In the second case `why` and `message` stay empty.
QFunctionPointer Resolve(const char* name) {
  Library& l = TheLibrary();
  return l.loaded ? l.library.resolve(name) : nullptr;
}

}  // namespace

bool LibpqLoaded(std::string* why) {
  const Library& l = TheLibrary();
  // Also written on success, where it empties the caller's string. No lock is needed: the object
  // does not change once it is constructed.
  if (why != nullptr) *why = l.why;
  return l.loaded;
}

// Each function resolves its namesake in the library once (its type is the
// one libpq-fe.h declares); without the library, the failure value given.
#define OSTRELIX_LIBPQ(ret, name, params, args, failure)                          \
  ret name params {                                                               \
    static const auto real = reinterpret_cast<decltype(&(name))>(Resolve(#name)); \
    if (real == nullptr) return failure;                                          \
    return real args;                                                             \
  }
// Both macros take the parameter and argument lists with their parentheses, which keeps the commas
// inside from splitting them into further macro arguments. Doing nothing is enough for these
// functions when the library is absent, since the wrappers that would hand out a connection,
// result or option list gave null.
#define OSTRELIX_LIBPQ_VOID(name, params, args)                                   \
  void name params {                                                              \
    static const auto real = reinterpret_cast<decltype(&(name))>(Resolve(#name)); \
    if (real != nullptr) real args;                                               \
  }

extern "C" {

// Connecting.
OSTRELIX_LIBPQ(PGconn*, PQconnectdb, (const char* conninfo), (conninfo), nullptr)
OSTRELIX_LIBPQ(PGconn*, PQconnectdbParams, (const char* const* keywords, const char* const* values, int expand),
               (keywords, values, expand), nullptr)
OSTRELIX_LIBPQ(PGconn*, PQconnectStart, (const char* conninfo), (conninfo), nullptr)
OSTRELIX_LIBPQ(PGconn*, PQconnectStartParams, (const char* const* keywords, const char* const* values, int expand),
               (keywords, values, expand), nullptr)
OSTRELIX_LIBPQ(PostgresPollingStatusType, PQconnectPoll, (PGconn * conn), (conn), PGRES_POLLING_FAILED)
OSTRELIX_LIBPQ_VOID(PQfinish, (PGconn * conn), (conn))
OSTRELIX_LIBPQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
OSTRELIX_LIBPQ(char*, PQerrorMessage, (const PGconn* conn), (conn), TheLibrary().message)
OSTRELIX_LIBPQ(int, PQconnectionNeedsPassword, (const PGconn* conn), (conn), 0)
OSTRELIX_LIBPQ(int, PQsocket, (const PGconn* conn), (conn), -1)
OSTRELIX_LIBPQ(int, PQserverVersion, (const PGconn* conn), (conn), 0)
OSTRELIX_LIBPQ(const char*, PQparameterStatus, (const PGconn* conn, const char* name), (conn, name), nullptr)
OSTRELIX_LIBPQ(PGTransactionStatusType, PQtransactionStatus, (const PGconn* conn), (conn), PQTRANS_UNKNOWN)
OSTRELIX_LIBPQ(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void* arg),
               (conn, proc, arg), nullptr)
OSTRELIX_LIBPQ(int, PQlibVersion, (void), (), 0)

// Connection strings. Without the library there are no options and no
// message to free.
PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
  // Written out instead of using the macro because a failure must also set the caller's `errmsg`,
  // not just return a value.
  static const auto real = reinterpret_cast<decltype(&PQconninfoParse)>(Resolve("PQconninfoParse"));
  if (real == nullptr) {
    if (errmsg != nullptr) *errmsg = nullptr;
    // libpq returns null for a malformed string too. A caller that must tell the two cases apart
    // asks LibpqLoaded first, as CheckConnection does; otherwise a missing library would be
    // reported as a bad setting.
    return nullptr;
  }
  return real(conninfo, errmsg);
}
// What libpq allocates has to go back through libpq: the option list of PQconninfoParse here, its
// error message through PQfreemem.
OSTRELIX_LIBPQ_VOID(PQconninfoFree, (PQconninfoOption * options), (options))
OSTRELIX_LIBPQ_VOID(PQfreemem, (void* ptr), (ptr))

// Queries, waited for or sent and collected.
OSTRELIX_LIBPQ(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query), nullptr)
OSTRELIX_LIBPQ(PGresult*, PQexecParams,
               (PGconn * conn, const char* command, int nParams, const Oid* types, const char* const* values,
                const int* lengths, const int* formats, int resultFormat),
               (conn, command, nParams, types, values, lengths, formats, resultFormat), nullptr)
OSTRELIX_LIBPQ(int, PQsendQuery, (PGconn * conn, const char* query), (conn, query), 0)
OSTRELIX_LIBPQ(int, PQsendQueryParams,
               (PGconn * conn, const char* command, int nParams, const Oid* types, const char* const* values,
                const int* lengths, const int* formats, int resultFormat),
               (conn, command, nParams, types, values, lengths, formats, resultFormat), 0)
OSTRELIX_LIBPQ(PGresult*, PQgetResult, (PGconn * conn), (conn), nullptr)
OSTRELIX_LIBPQ(int, PQsetnonblocking, (PGconn * conn, int arg), (conn, arg), -1)
OSTRELIX_LIBPQ(int, PQsetSingleRowMode, (PGconn * conn), (conn), 0)
OSTRELIX_LIBPQ(int, PQisnonblocking, (const PGconn* conn), (conn), 0)
OSTRELIX_LIBPQ(int, PQconsumeInput, (PGconn * conn), (conn), 0)
OSTRELIX_LIBPQ(int, PQisBusy, (PGconn * conn), (conn), 0)
OSTRELIX_LIBPQ(int, PQflush, (PGconn * conn), (conn), -1)
OSTRELIX_LIBPQ(char*, PQescapeLiteral, (PGconn * conn, const char* str, size_t length), (conn, str, length), nullptr)

// Results.
OSTRELIX_LIBPQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res), PGRES_FATAL_ERROR)
OSTRELIX_LIBPQ(char*, PQresultErrorMessage, (const PGresult* res), (res), TheLibrary().message)
OSTRELIX_LIBPQ(char*, PQresultErrorField, (const PGresult* res, int field), (res, field), nullptr)
OSTRELIX_LIBPQ_VOID(PQclear, (PGresult * res), (res))
OSTRELIX_LIBPQ(int, PQntuples, (const PGresult* res), (res), 0)
OSTRELIX_LIBPQ(int, PQnfields, (const PGresult* res), (res), 0)
OSTRELIX_LIBPQ(char*, PQfname, (const PGresult* res, int field), (res, field), nullptr)
OSTRELIX_LIBPQ(char*, PQgetvalue, (const PGresult* res, int row, int field), (res, row, field), nullptr)
OSTRELIX_LIBPQ(int, PQgetlength, (const PGresult* res, int row, int field), (res, row, field), 0)
OSTRELIX_LIBPQ(int, PQgetisnull, (const PGresult* res, int row, int field), (res, row, field), 1)
OSTRELIX_LIBPQ(char*, PQcmdTuples, (PGresult * res), (res), nullptr)

}  // extern "C"
