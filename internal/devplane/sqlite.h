// A thin layer over one SQLite connection: opening a database file in WAL mode, prepared
// statements with bound parameters, and write transactions that roll back unless committed.
// Only sqlite.cpp includes <sqlite3.h>.
//
//   Result<std::unique_ptr<Database>> db = Database::Open(dir / "devplane.db");
//   Result<Transaction> tx = Transaction::Begin(**db);              // BEGIN IMMEDIATE
//   Result<Statement> st = (*db)->Prepare("SELECT status FROM tasks WHERE id = ?1");
//   st->Bind(1, task_id);
//   while (Result<bool> row = st->Step(); row && *row) use(st->Text(0));
//   if (auto r = tx->Commit(); !r) return r;                        // else rolled back
//
// A Database and its statements are used by one thread at a time (the caller serialises);
// different Database objects on one file may live in different threads and processes, which
// SQLite's locking and the busy time-out coordinate. Codes: "storage_failed" (any SQLite error;
// the detail carries SQLite's message), "storage_busy" (the file stayed locked by another
// connection beyond the busy time-out).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantorra::devplane {

using platform::Result;

inline constexpr std::string_view kStorageFailed = "storage_failed";
inline constexpr std::string_view kStorageBusy = "storage_busy";

class Statement;

class Database {
 public:
  struct Options {
    bool create = true;  // create the file when missing (else "storage_failed")
    // How long a statement waits for a lock held by another connection.
    std::chrono::milliseconds busy_timeout{5000};
  };

  // Opens the file read-write, then: journal mode WAL, synchronous FULL (every commit is on
  // disk before it returns), foreign keys on, the busy time-out.
  static Result<std::unique_ptr<Database>> Open(const std::filesystem::path& path, Options options);
  static Result<std::unique_ptr<Database>> Open(const std::filesystem::path& path) {
    return Open(path, Options{});
  }

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements that return no rows.
  Result<void> Exec(std::string_view sql);
  Result<Statement> Prepare(std::string_view sql);

  std::int64_t LastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t Changes() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  friend class Statement;
  sqlite3* db_;
};

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...). Text is copied.
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, std::int64_t{value}); }
  Statement& Bind(int index, bool value) { return Bind(index, std::int64_t{value ? 1 : 0}); }

  // Advances: true with a row to read, false when done. A failed Bind is reported here.
  Result<bool> Step();
  // Steps to the end, for statements that return no rows.
  Result<void> Run();
  // Makes the statement ready to run again; bindings are kept until rebound.
  void Reset();

  // Columns of the current row, numbered from 0. NULL reads as "" and 0.
  std::string Text(int column) const;
  std::int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_error_ = 0;  // the first failed Bind's SQLite code, or 0
};

// A transaction, rolled back on destruction unless committed. Begin starts a write transaction
// (BEGIN IMMEDIATE: the write lock is taken at once, so two writers never deadlock on an
// upgrade); BeginRead a read transaction, which sees one snapshot of the file throughout.
class Transaction {
 public:
  static Result<Transaction> Begin(Database& db);
  static Result<Transaction> BeginRead(Database& db);
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> Commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace vantorra::devplane
