/*
 * Wraps one SQLite connection so that failures come back as Result values with one of two codes,
 * busy or failed. Open configures the connection and confirms WAL mode before handing it out;
 * Prepare then yields a Statement that is bound, stepped and read. A failed bind is held back
 * until the next Step, which lets Bind calls be chained. A Transaction only sends BEGIN, COMMIT
 * and ROLLBACK through Exec, so it covers everything run on that connection meanwhile, and it has
 * to end before the Database goes away.
 */
#include "internal/devplane/sqlite.h"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace vantorra::devplane {
namespace {

using platform::Fail;

std::unexpected<platform::Error> Failure(sqlite3* db, int code, std::string_view what) {
  std::string detail(what);
  detail += ": ";
  detail += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  int primary = code & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return Fail(std::string(kStorageBusy), std::move(detail));
  }
  return Fail(std::string(kStorageFailed), std::move(detail));
}

}  // namespace

Result<std::unique_ptr<Database>> Database::Open(const std::filesystem::path& path,
                                                 Options options) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, so it gets its owner before rc is
  // checked; otherwise the error return would leak it.
  std::unique_ptr<Database> db(new Database(raw));
  if (rc != SQLITE_OK) return Failure(raw, rc, "open " + path.string());
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count()));
  // WAL lets readers (the command line, the page) run beside the one writer; FULL makes every
  // commit durable before the reply that depends on it is sent.
  if (Result<void> r = db->Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                                "PRAGMA foreign_keys = ON;");
      !r) {
    return Fail(std::move(r.error()));
  }
  // SQLite does not report an error when it cannot switch to WAL; it just keeps the old mode. Exec
  // drops result rows, so the mode is asked for again.
  Result<Statement> mode = db->Prepare("PRAGMA journal_mode");
  if (!mode) return Fail(std::move(mode.error()));
  Result<bool> row = mode->Step();
  if (!row) return Fail(std::move(row.error()));
  if (!*row || mode->Text(0) != "wal") {
    return Fail(std::string(kStorageFailed), "the database does not run in WAL mode");
  }
  return db;
}

Database::~Database() {
  // The v2 close puts off the real closing until the last statement is finalized.
  sqlite3_close_v2(db_);
}

Result<void> Database::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  int primary = rc & 0xff;
  return Fail(std::string(primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? kStorageBusy
                                                                             : kStorageFailed),
              std::move(detail));
}

Result<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return Failure(db_, rc, "prepare");
  return Statement(db_, stmt);
}

std::int64_t Database::LastInsertRowId() const {
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t Database::Changes() const {
  return sqlite3_changes64(db_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(other.bind_error_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Frees the statement held so far; finalizing null does nothing.
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = other.bind_error_;
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, std::string_view text) {
  int rc =
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // Keeps the first error, since later binds may succeed and hide it.
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
  return *this;
}

Result<bool> Statement::Step() {
  // Uses the stored code's own text, because the connection's message may belong to a later call.
  if (bind_error_ != 0) return Failure(nullptr, bind_error_, "bind");
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Failure(db_, rc, "step");
}

Result<void> Statement::Run() {
  for (;;) {
    Result<bool> row = Step();
    if (!row) return Fail(std::move(row.error()));
    if (!*row) return {};
  }
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
}

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  // The byte count is read after the text, so it measures the UTF-8 form and keeps embedded NULs.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Result<Transaction> Transaction::Begin(Database& db) {
  if (Result<void> r = db.Exec("BEGIN IMMEDIATE"); !r) return Fail(std::move(r.error()));
  return Transaction(&db);
}

Result<Transaction> Transaction::BeginRead(Database& db) {
  if (Result<void> r = db.Exec("BEGIN DEFERRED"); !r) return Fail(std::move(r.error()));
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->Exec("ROLLBACK");
}

Result<void> Transaction::Commit() {
  // Cleared first, so the destructor does not roll back and a second Commit fails.
  Database* db = std::exchange(db_, nullptr);
  if (db == nullptr) return Fail(std::string(kStorageFailed), "the transaction has ended");
  // A failed COMMIT can leave the transaction open, which would block the next BEGIN.
  if (Result<void> r = db->Exec("COMMIT"); !r) {
    (void)db->Exec("ROLLBACK");
    return r;
  }
  return {};
}

}  // namespace vantorra::devplane
