#include "store/SqliteTransaction.h"

#include <sqlite3.h>

SqliteTransaction::SqliteTransaction(sqlite3* db)
    : m_db(db), m_begun(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) {
  m_open = m_begun == SQLITE_OK;
}

SqliteTransaction::~SqliteTransaction() {
  // A failed COMMIT may leave the transaction open (SQLITE_BUSY) or already
  // rolled back by SQLite (disk full, I/O error): autocommit tells which.
  if (m_open && sqlite3_get_autocommit(m_db) == 0) {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

int SqliteTransaction::Commit() {
  if (!m_open) {
    return m_begun;
  }
  const int code = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) {
    m_open = false;
  }
  return code;
}
