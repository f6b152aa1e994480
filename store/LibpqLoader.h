#pragma once

#include <string>

// The PostgreSQL client library (libpq) is loaded when it is first used, not
// when the program starts: most stations keep their results only in their
// own SQLite store, and libpq brings its TLS, Kerberos and LDAP libraries
// with it (about 5 MiB a process never needing them would carry).
//
// LibpqLoader.cpp defines the libpq functions the store calls; each loads
// the library on its first call (once for the process, on whichever thread
// comes first) and goes on to the library's own. When it cannot be loaded,
// every connection fails: the connect calls give no connection, PQstatus
// says CONNECTION_BAD, PQerrorMessage gives the reason, and results are
// PGRES_FATAL_ERROR. A libpq function the store starts to use must be added
// there (the link fails until it is).
//
// Why not Qt's QPluginLoader with the PostgreSQL code moved into a plugin: the
// store's PostgreSQL code is used from several places (the recorder's upload,
// the server check, the settings check, reports); loading the library under
// it keeps that code as it is.

// Whether libpq is loaded, loading it now if it was not tried yet; when it
// cannot be, why (why may be null). Any thread.
bool LibpqLoaded(std::string* why = nullptr);
