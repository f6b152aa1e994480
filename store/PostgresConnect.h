#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;

// Opens connections to PostgreSQL so that the caller's waits stay bounded,
// name resolution included.
//
// libpq resolves host names with getaddrinfo inside PQconnectStart and
// PQconnectPoll, synchronously and outside any time-out of ours: a DNS server
// that never answers holds the calling thread for the resolver's own
// time-outs (tens of seconds), and no stop can cut that short. So the opening
// of a connection (start, name resolution, TCP, TLS, authentication) runs on
// a helper thread of its own that nobody joins. The caller waits for it at
// most until its deadline and wakes at once when its stop descriptor becomes
// readable; the opened connection is then handed to the caller, which uses it
// alone from there on. A helper whose caller stopped waiting closes what it
// opened itself when it ends, and touches nothing but its own state, so it
// may outlive the connector and even the thread that started it.
//
// This was chosen over resolving the names ourselves and giving libpq
// `hostaddr`: libpq's own choice of hosts (host lists, PGHOST, service files,
// Unix sockets, target_session_attrs, the password file's lookup by host name)
// stays whole, and none of it is copied here.
//
// At most one helper runs per connector: an attempt that outlived its
// caller's deadline (a resolver still waiting) is waited for again by the
// next Open rather than started a second time.
//
// Not thread-safe: one thread uses a connector.
class PostgresConnector {
 public:
  using Clock = std::chrono::steady_clock;
  using Parameters = std::vector<std::pair<std::string, std::string>>;

  enum class Outcome {
    Opened,    // conn is connected (CONNECTION_OK)
    Failed,    // conn is the failed connection (CONNECTION_BAD): PQerrorMessage says why
    TimedOut,  // no connection by the deadline (conn is null)
    Stopped,   // the stop descriptor became readable (conn is null)
    NoMemory,  // libpq could not even allocate a connection (conn is null)
  };

  PostgresConnector() = default;
  ~PostgresConnector();  // an attempt under way is left to close itself
  PostgresConnector(const PostgresConnector&) = delete;
  PostgresConnector& operator=(const PostgresConnector&) = delete;

  // Opens a connection with these keywords and values (as
  // PQconnectStartParams with expand_dbname set: a "dbname" holding a
  // connection string is expanded, later keywords override it). Waits at most
  // until `deadline`, or until `stopFd` (-1: none) becomes readable. On
  // Opened and Failed the caller owns `conn` (PQfinish); the connection is
  // non-blocking and its notices are not printed.
  Outcome Open(const Parameters& parameters, Clock::time_point deadline, int stopFd, pg_conn*& conn);

  struct Attempt;  // shared by the caller and its helper thread

 private:
  std::shared_ptr<Attempt> m_attempt;  // the attempt under way, if any
};
