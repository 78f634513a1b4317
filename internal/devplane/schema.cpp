/*
 * Holds the SQL of the numbered migrations and brings a database up to the newest one. Migrate
 * goes through kMigrations in order and compares each version with the highest one recorded in
 * schema_migrations. A missing migration runs its SQL and records its number in a single
 * transaction, so a failure part way leaves the database at the last complete version and the next
 * open resumes from there. SchemaVersion, taken from the last entry of the array, is the limit
 * beyond which a database is refused.
 */
#include "internal/devplane/schema.h"

#include <array>
#include <chrono>
#include <string>

namespace vantorra::devplane {
namespace {

using platform::Fail;

// Run on every open and before any version can be read, hence IF NOT EXISTS. The primary key keeps
// a version from being recorded twice.
constexpr std::string_view kMigrationTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "  version INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  applied_ms INTEGER NOT NULL)";

// Version 1: runners, tasks with their leases, the reports in arrival order, and the pages and
// records of paged collections.
constexpr std::string_view kInitial = R"sql(
CREATE TABLE runners (
  id TEXT PRIMARY KEY,
  token_sha256 TEXT NOT NULL UNIQUE,
  created_ms INTEGER NOT NULL,
  heartbeat TEXT NOT NULL DEFAULT '',
  heartbeat_ms INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE tasks (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL CHECK (status IN ('queued', 'running', 'completed', 'failed')),
  account_native_id TEXT NOT NULL,
  store_account_id TEXT NOT NULL,
  origin TEXT NOT NULL,
  workflow_id TEXT NOT NULL,
  workflow_name TEXT NOT NULL,
  workflow TEXT NOT NULL,
  envelope_id TEXT NOT NULL,
  envelope TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  step_count INTEGER NOT NULL CHECK (step_count > 0),
  step_index INTEGER NOT NULL DEFAULT 0 CHECK (step_index >= 0 AND step_index <= step_count),
  attempts INTEGER NOT NULL DEFAULT 0,
  error_code TEXT NOT NULL DEFAULT '',
  bridge_error_code TEXT NOT NULL DEFAULT '',
  lease_id TEXT NOT NULL DEFAULT '',
  deadline_ms INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX tasks_by_status ON tasks (status, seq);

CREATE TABLE leases (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks (id),
  runner_id TEXT NOT NULL REFERENCES runners (id),
  step_index INTEGER NOT NULL,
  attempt INTEGER NOT NULL,
  granted_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  ended_ms INTEGER,
  end_reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX leases_held ON leases (runner_id) WHERE ended_ms IS NULL;
CREATE INDEX leases_by_task ON leases (task_id);

CREATE TABLE reports (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id TEXT NOT NULL REFERENCES tasks (id),
  lease_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  step_index INTEGER NOT NULL,
  code TEXT NOT NULL DEFAULT '',
  received_ms INTEGER NOT NULL,
  body TEXT NOT NULL
);
CREATE INDEX reports_by_task ON reports (task_id, seq);

CREATE TABLE pages (
  task_id TEXT NOT NULL REFERENCES tasks (id),
  step_index INTEGER NOT NULL,
  number INTEGER NOT NULL CHECK (number >= 1),
  record_count INTEGER NOT NULL,
  terminal INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  screenshot_sha256 TEXT NOT NULL,
  origin TEXT NOT NULL,
  report_seq INTEGER NOT NULL REFERENCES reports (seq),
  received_ms INTEGER NOT NULL,
  PRIMARY KEY (task_id, step_index, number)
);

CREATE TABLE records (
  task_id TEXT NOT NULL,
  step_index INTEGER NOT NULL,
  page_number INTEGER NOT NULL,
  position INTEGER NOT NULL,
  record_id TEXT NOT NULL,
  status TEXT NOT NULL,
  PRIMARY KEY (task_id, step_index, record_id),
  FOREIGN KEY (task_id, step_index, page_number) REFERENCES pages (task_id, step_index, number)
);

CREATE TABLE operator_sessions (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks (id),
  step_index INTEGER NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('open', 'confirmed')),
  created_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  confirmed_ms INTEGER
);
)sql";

// Version 2: the case of a task that waits for a person, one per task: its status, the
// ticket with its handoff mode and operator session, the operator's assertion, and the relay
// access (only SHA-256 of the one-time token and of the relay session are kept).
constexpr std::string_view kHumanCases = R"sql(
CREATE TABLE human_cases (
  task_id TEXT PRIMARY KEY REFERENCES tasks (id),
  status TEXT NOT NULL CHECK (status IN ('needs_human', 'awaiting_assertion')),
  step_index INTEGER NOT NULL,
  code TEXT NOT NULL,
  session_id TEXT NOT NULL DEFAULT '',
  ticket_id TEXT NOT NULL,
  ticket_status TEXT NOT NULL CHECK (ticket_status IN ('open', 'claimed')),
  handoff_mode TEXT NOT NULL DEFAULT '',
  operator_session_id TEXT NOT NULL DEFAULT '',
  assertion_id TEXT NOT NULL DEFAULT '',
  relay_token_sha256 TEXT NOT NULL DEFAULT '',
  relay_session_sha256 TEXT NOT NULL DEFAULT '',
  relay_session_expires_ms INTEGER NOT NULL DEFAULT 0,
  ticket_expires_ms INTEGER NOT NULL,
  opened_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
)sql";

// Applied from first to last, and the last entry defines SchemaVersion, so a new migration goes at
// the end with the next number. Do not edit the SQL of a version already in use: databases that
// have recorded it skip it and would never get the change. A new task status needs a migration
// too, since the CHECK in version 1 admits just four.
constexpr std::array<Migration, 2> kMigrations = {{
    {1, "initial", kInitial},
    {2, "human_cases", kHumanCases},
}};

// Wall-clock time, as it is stored and has to mean the same after a restart. The order of
// migrations depends on the version, not on this time.
std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The span views a constant with static lifetime, so callers may keep it.
std::span<const Migration> Migrations() {
  return kMigrations;
}

std::int64_t SchemaVersion() {
  return kMigrations.back().version;
}

// A new file starts at 0 and runs both migrations. A file at version 1 skips the first, since 1 >=
// 1, and runs the second, since 1 < 2. A file at version 3 is refused in the first pass, before
// any migration runs.
Result<void> Migrate(Database& db) {
  if (Result<void> r = db.Exec(kMigrationTable); !r) return r;
  for (const Migration& m : kMigrations) {
    // Begun anew for each migration, so versions already committed stay in place when a later one
    // fails.
    Result<Transaction> tx = Transaction::Begin(db);
    if (!tx) return Fail(std::move(tx.error()));
    // Read under the write lock, so two processes opening a new file migrate it once.
    Result<Statement> applied =
        db.Prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    if (!applied) return Fail(std::move(applied.error()));
    Result<bool> row = applied->Step();
    if (!row) return Fail(std::move(row.error()));
    // MAX over an empty table is NULL, which COALESCE turns into 0, below the first version. The
    // value is copied out before Reset, because the column belongs to the statement's current row.
    const std::int64_t current = applied->Int(0);
    applied->Reset();
    // Tested inside the loop, so a newer build that migrates the file between two passes is
    // noticed as well.
    if (current > SchemaVersion()) {
      return Fail("storage_schema_newer",
                  "the database was migrated by a newer devplane (version " +
                      std::to_string(current) + ")");
    }
    // Leaves the transaction without a commit; it has only read so far, so nothing is lost.
    if (current >= m.version) continue;
    if (Result<void> r = db.Exec(m.sql); !r) return r;
    // The mark must share the transaction with the SQL above. If the tables were committed without
    // it, the next open would run the same CREATE TABLE statements again and fail on the existing
    // tables.
    Result<Statement> mark =
        db.Prepare("INSERT INTO schema_migrations (version, name, applied_ms) VALUES (?1, ?2, ?3)");
    if (!mark) return Fail(std::move(mark.error()));
    mark->Bind(1, m.version).Bind(2, m.name).Bind(3, NowMillis());
    if (Result<void> r = mark->Run(); !r) return r;
    if (Result<void> r = tx->Commit(); !r) return r;
  }
  return {};
}

}  // namespace vantorra::devplane
