#pragma once

// A throw-away PostgreSQL cluster for the tests that need the fleet's server
// for real: made and run by tests/support/pg-test-cluster for the test
// program (once, at its first use), on a Unix socket in a temporary folder,
// with a password the client takes from a password file ($PGPASSFILE, set
// for the program and the programs it starts). Needs OSTRELIX_SOURCE_DIR.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

extern char** environ;

inline int RunCommand(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One cluster for the whole test program; a database per test.
class PgTestCluster {
 public:
  static PgTestCluster& Get() {
    static PgTestCluster cluster;
    return cluster;
  }
  bool ok() const { return m_ok; }
  const std::string& folder() const { return m_folder; }
  void Command(const char* what) { ASSERT_EQ(RunCommand({kScript, what, m_folder}), 0) << what; }

  std::string Connection(const std::string& db) const {
    return "host=" + m_folder + " dbname=" + db + " user=ostrelix";
  }

  // A fresh database; its connection string.
  std::string NewDatabase() {
    const std::string name = "t" + std::to_string(++m_databases);
    Sql("postgres", "CREATE DATABASE " + name);
    return name;
  }

  // Runs SQL as the test's own client; the first value of the last result.
  std::string Sql(const std::string& db, const std::string& sql) {
    PGconn* conn = PQconnectdb(Connection(db).c_str());
    std::string value;
    if (PQstatus(conn) != CONNECTION_OK) {
      ADD_FAILURE() << PQerrorMessage(conn);
    } else {
      PGresult* r = PQexec(conn, sql.c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
      } else if (PQntuples(r) > 0) {
        value = PQgetvalue(r, 0, 0);
      }
      PQclear(r);
    }
    PQfinish(conn);
    return value;
  }

 private:
  static constexpr const char* kScript = OSTRELIX_SOURCE_DIR "/tests/support/pg-test-cluster";

  PgTestCluster() {
    std::string pattern = "/tmp/ostrelix-pg-XXXXXX";  // short: the socket's path is limited
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_folder = pattern;
    if (RunCommand({kScript, "init", m_folder}) != 0 || RunCommand({kScript, "start", m_folder}) != 0) return;
    // The password reaches the client only through the standard password file.
    m_passFile = m_folder + ".pgpass";
    std::string password = ReadFile(m_folder + "/password");
    password.erase(password.find_last_not_of('\n') + 1);
    WriteFile(m_passFile, m_folder + ":5432:*:ostrelix:" + password + "\n");
    std::filesystem::permissions(m_passFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    setenv("PGPASSFILE", m_passFile.c_str(), 1);
    m_ok = true;
  }
  ~PgTestCluster() {
    if (!m_folder.empty()) {
      RunCommand({kScript, "stop", m_folder});
      std::error_code ignored;
      std::filesystem::remove_all(m_folder, ignored);
      std::filesystem::remove(m_passFile, ignored);
    }
  }

  std::string m_folder;
  std::string m_passFile;
  int m_databases = 0;
  bool m_ok = false;
};
