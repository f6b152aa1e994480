#pragma once

struct sqlite3;

// One SQLite transaction, ended at the end of its scope: committed by
// Commit(), rolled back otherwise (an early return, a failed step).
//
// Begins IMMEDIATE: the write lock is taken at the start, so a transaction
// that reads before it writes never fails half-way for a writer that came
// between (SQLITE_BUSY then comes at once, waited out by the busy timeout).
class SqliteTransaction {
 public:
  explicit SqliteTransaction(sqlite3* db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // SQLite's result code of BEGIN: SQLITE_OK when the transaction is open.
  int begun() const { return m_begun; }
  // Commits; SQLite's result code. After a failed commit the destructor
  // rolls back.
  int Commit();

 private:
  sqlite3* m_db;
  int m_begun;
  bool m_open = false;
};
