// The store's opening, its runners and heartbeats, the queueing of tasks and every reading
// operation; the lease and report operations are in store_leases.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

#include "internal/devplane/collection_pages.h"
#include "internal/devplane/schema.h"
#include "internal/devplane/store_internal.h"
#include "internal/operations/digest.h"
#include "internal/operations/inspection.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/runner/step_codes.h"

namespace vantorra::devplane {

namespace json = platform::json;
using platform::Fail;

// Anything below a millisecond is cut off: 1 s and 2'999'999 ns give 1002. Times in the database
// are kept in this form, so a time read back can be slightly earlier than the one stored.
std::int64_t ToMillis(const Time& t) {
  return t.UnixSeconds() * 1000 + t.Nanos() / 1'000'000;
}

// The reverse of ToMillis: 1500 becomes 1 s and 500'000'000 ns. A value that FromUnix does not
// accept turns into a default Time instead of an error.
Time FromMillis(std::int64_t ms) {
  return Time::FromUnix(ms / 1000, (ms % 1000) * 1'000'000).value_or(Time{});
}

// Stops at the first rule that is broken and names it in the detail; the code is the same for all
// of them. Store::Heartbeat calls this before it takes the lock, so a bad document never reaches
// the database.
Result<void> CheckHeartbeat(const runner::Heartbeat& doc) {
  auto invalid = [](std::string detail) { return Fail(std::string(kManifestInvalid), detail); };
  if (doc.Protocol != runner::kHeartbeatProtocol) return invalid("protocol");
  if (doc.Version.empty()) return invalid("version");
  if (std::ranges::none_of(doc.Clients, [](const auto& c) { return c.ID == "runner"; })) {
    return invalid("no runner client");
  }
  // A missing list is refused, but an empty one passes: a runner may report that it has no
  // accounts.
  if (doc.Accounts.IsNull()) return invalid("no account list");
  for (const operations::Account& a : doc.Accounts) {
    // The emptiness test is needed because all_of is true for an empty string. "578" passes, while
    // "57a" and "" are refused.
    if (a.NativeID.empty() ||
        !std::ranges::all_of(a.NativeID, [](char c) { return c >= '0' && c <= '9'; })) {
      return invalid("account native_id");
    }
  }
  if (doc.InspectionVersions.empty()) return invalid("no inspection version");
  std::set<std::string> seen;
  for (const std::string& v : doc.InspectionVersions) {
    // The set insert fails on a repeated version, so listing one twice is refused just like an
    // unsupported one.
    if (!operations::SupportedInspectionVersion(v) || !seen.insert(v).second) {
      return invalid("inspection version " + v);
    }
  }
  return {};
}

// Accepts the runner's step error codes and, besides them, the three bridge codes named here.
bool IsExceptionCode(std::string_view code) {
  return runner::IsStepErrorCode(code) || code == "bridge_upgrade_required" ||
         code == "bridge_launch_failed" || code == "bridge_unavailable";
}

namespace detail {

// For stored JSON that no longer parses. It shares its code with SQLite errors, so callers treat
// it as a storage failure and not as bad input.
std::unexpected<platform::Error> Corrupt(std::string_view what) {
  return Fail(std::string(kStorageFailed), "stored " + std::string(what) + " does not decode");
}

// Eight random bytes become 16 hex digits after the prefix. Uniqueness rests on those 64 random
// bits alone; nothing is looked up here.
Result<std::string> RandomId(std::string_view prefix) {
  Result<std::string> bytes = platform::RandomBytes(8);
  if (!bytes) return Fail(std::move(bytes.error()));
  return std::string(prefix) + platform::HexEncode(*bytes);
}

// Has three outcomes: an error, an empty optional when no such task exists, and the full state.
// Columns are read by position, so the numbers below must follow the order of the SELECT list.
Result<std::optional<TaskState>> LoadTask(Database& db, std::string_view task_id) {
  Result<Statement> st = Prepared(
      db,
      "SELECT seq, id, status, account_native_id, store_account_id, origin, workflow, envelope,"
      " idempotency_key, request_hash, step_count, step_index, attempts, error_code,"
      " bridge_error_code, lease_id, deadline_ms, created_ms, updated_ms"
      " FROM tasks WHERE id = ?1",
      task_id);
  if (!st) return Fail(std::move(st.error()));
  Result<bool> row = st->Step();
  if (!row) return Fail(std::move(row.error()));
  if (!*row) return std::optional<TaskState>();
  TaskState t;
  t.seq = st->Int(0);
  t.id = st->Text(1);
  t.status = st->Text(2);
  t.account_native_id = st->Text(3);
  t.store_account_id = st->Text(4);
  t.origin = st->Text(5);
  Result<operations::Workflow> workflow = json::Read<operations::Workflow>(st->Text(6));
  Result<operations::Envelope> envelope = json::Read<operations::Envelope>(st->Text(7));
  // A task whose workflow or envelope does not decode is an error as a whole; no half-filled state
  // is returned.
  if (!workflow) return Corrupt("workflow");
  if (!envelope) return Corrupt("envelope");
  t.workflow = std::move(*workflow);
  t.envelope = std::move(*envelope);
  t.idempotency_key = st->Text(8);
  t.request_hash = st->Text(9);
  t.step_count = st->Int(10);
  t.step_index = st->Int(11);
  t.attempts = st->Int(12);
  t.error_code = st->Text(13);
  t.bridge_error_code = st->Text(14);
  t.lease_id = st->Text(15);
  t.deadline_ms = st->Int(16);
  t.created_ms = st->Int(17);
  t.updated_ms = st->Int(18);
  return std::optional<TaskState>(std::move(t));
}

// For callers that need the task to exist: the empty result of LoadTask becomes "task_not_found"
// here.
Result<TaskState> FindTask(Database& db, std::string_view task_id) {
  Result<std::optional<TaskState>> task = LoadTask(db, task_id);
  if (!task) return Fail(std::move(task.error()));
  if (!*task) return Fail(std::string(kTaskNotFound));
  return std::move(**task);
}

// Returns the lease as stored, including ended and expired ones. Only `ended` is worked out, from
// ended_ms being set; comparing expires_ms with the clock is left to the caller.
Result<std::optional<LeaseState>> LoadLease(Database& db, std::string_view lease_id) {
  Result<Statement> st =
      Prepared(db, "SELECT id, task_id, runner_id, expires_ms, ended_ms FROM leases WHERE id = ?1",
               lease_id);
  if (!st) return Fail(std::move(st.error()));
  Result<bool> row = st->Step();
  if (!row) return Fail(std::move(row.error()));
  if (!*row) return std::optional<LeaseState>();
  return std::optional<LeaseState>(LeaseState{.id = st->Text(0),
                                              .task_id = st->Text(1),
                                              .runner_id = st->Text(2),
                                              .expires_ms = st->Int(3),
                                              .ended = !st->IsNull(4)});
}

// Builds the pages in two passes: first the page rows in order of number, then the records, each
// appended to its page. Both queries should run in one transaction, as they do under Summary, so
// that records and pages belong to the same state.
Result<std::vector<operations::DataPage>> LoadPages(Database& db, std::string_view task_id,
                                                    std::int64_t step_index) {
  Result<Statement> st = Prepared(
      db,
      "SELECT number, record_count, terminal, sha256, screenshot_sha256, origin, received_ms"
      " FROM pages WHERE task_id = ?1 AND step_index = ?2 ORDER BY number",
      task_id, step_index);
  if (!st) return Fail(std::move(st.error()));
  Result<std::vector<operations::DataPage>> pages =
      Rows<operations::DataPage>(*st, [](const Statement& row) {
        operations::DataPage p;
        p.Number = row.Int(0);
        p.Count = row.Int(1);
        // Records are appended to this list in the second pass; a page without any keeps the empty
        // list.
        p.Records = json::List<operations::Record>::Empty();
        p.Terminal = row.Int(2) != 0;
        p.Digest = row.Text(3);
        p.Screenshot = row.Text(4);
        p.Origin = row.Text(5);
        p.At = FromMillis(row.Int(6));
        return p;
      });
  if (!pages) return pages;
  Result<Statement> records = Prepared(
      db,
      "SELECT page_number, record_id, status FROM records WHERE task_id = ?1 AND step_index = ?2"
      " ORDER BY page_number, position",
      task_id, step_index);
  if (!records) return Fail(std::move(records.error()));
  Result<void> placed = ForEachRow(*records, [&](const Statement& row) -> Result<void> {
    const std::int64_t number = row.Int(0);
    // Page n sits at index n - 1, which relies on pages being numbered from 1 without gaps. With
    // three pages loaded, a record of page 2 goes to index 1, and one of page 0 or 4 is reported
    // as corrupt instead of writing outside the vector.
    if (number < 1 || number > static_cast<std::int64_t>(pages->size())) return Corrupt("records");
    (*pages)[static_cast<std::size_t>(number - 1)].Records.push_back(
        operations::Record{.ID = row.Text(1), .Status = row.Text(2)});
    return {};
  });
  if (!placed) return Fail(std::move(placed.error()));
  return pages;
}

// Rebuilds the receipts from the report log, oldest first. Only two kinds count: "receipt" becomes
// status "done" and "assert-resume" becomes "asserted". The evidence comes from the stored request
// body, the step index and time from the row's own columns.
Result<json::List<operations::Receipt>> LoadReceipts(Database& db, const TaskState& task) {
  auto receipts = json::List<operations::Receipt>::Empty();
  Result<Statement> st = Prepared(db,
                                  "SELECT kind, step_index, received_ms, body FROM reports"
                                  " WHERE task_id = ?1 AND kind IN ('receipt', 'assert-resume')"
                                  " ORDER BY seq",
                                  task.id);
  if (!st) return Fail(std::move(st.error()));
  Result<void> read = ForEachRow(*st, [&](const Statement& row) -> Result<void> {
    Result<RunnerRequest> r = json::Read<RunnerRequest>(row.Text(3));
    if (!r) return Corrupt("report");
    // The action is looked up in the task's workflow by this index. In a workflow of four steps,
    // index 3 gets the last step's action and index 4 gets an empty string.
    const std::int64_t index = row.Int(1);
    operations::Receipt receipt{
        .Closed = r->Closed,
        .Report = r->Report,
        .Runtime = r->Runtime,
        .Spend = r->Spend,
        .Decisions = r->Decisions,
        .Records = r->Records,
        .Index = index,
        .Action = index >= 0 && index < static_cast<std::int64_t>(task.workflow.Steps.size())
                      ? task.workflow.Steps[static_cast<std::size_t>(index)].Action
                      : std::string(),
        .Status = row.Text(0) == "receipt" ? "done" : "asserted",
        .Digest = r->Digest,
        .ScreenshotHash = r->Screenshot,
        .Origin = r->Origin,
        .Count = r->Count,
        .LocatorFallback = r->LocatorFallback,
        .Ambiguous = r->Ambiguous,
        .At = FromMillis(row.Int(2)),
    };
    receipts.push_back(std::move(receipt));
    return {};
  });
  if (!read) return Fail(std::move(read.error()));
  return receipts;
}

}  // namespace detail

using detail::ForEachRow;
using detail::Prepared;
using detail::Rows;
using detail::Run;

// The exclusive create succeeds only for a file that does not exist yet; an existing file keeps
// its mode, and the failed attempt is not an error. If the path cannot be used at all,
// Database::Open reports it.
Result<std::unique_ptr<Store>> Store::Open(const std::filesystem::path& file,
                                           StoreSettings settings) {
  // A new file is made private first; SQLite gives its -wal and -shm files the same mode.
  if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      fd >= 0) {
    ::close(fd);
  }
  Result<std::unique_ptr<Database>> db =
      Database::Open(file, {.create = true, .busy_timeout = settings.busy_timeout});
  if (!db) return Fail(std::move(db.error()));
  // The schema is brought up to date before a Store exists, so no store method runs against an
  // older one.
  if (Result<void> r = Migrate(**db); !r) return Fail(std::move(r.error()));
  return std::unique_ptr<Store>(new Store(std::move(*db), std::move(settings)));
}

// --- Runners -------------------------------------------------------------------------------------

Result<void> Store::PutRunner(std::string_view id, std::string_view token) {
  // An empty token could never be used, as AuthenticateRunner refuses it, so it is not stored
  // either.
  if (id.empty() || token.empty()) return Fail("runner_invalid");
  // The lock is taken before the transaction and so released after it: the rollback in the
  // destructor still runs under the lock. Without it, a second thread's BEGIN would fall into the
  // transaction already open on this connection.
  std::lock_guard lock(mu_);
  Result<Transaction> tx = Transaction::Begin(*db_);
  if (!tx) return Fail(std::move(tx.error()));
  // Only the hash of the token is stored. For a known id the conflict clause replaces just that
  // hash, so the old token stops working while the creation time and last heartbeat stay.
  if (Result<void> r = Run(*db_,
                           "INSERT INTO runners (id, token_sha256, created_ms) VALUES (?1, ?2, ?3)"
                           " ON CONFLICT (id) DO UPDATE SET token_sha256 = excluded.token_sha256",
                           id, platform::Sha256Hex(token), ToMillis(settings_.now()));
      !r) {
    return r;
  }
  return tx->Commit();
}

Result<bool> Store::HasRunners() {
  std::lock_guard lock(mu_);
  Result<Statement> st = db_->Prepare("SELECT COUNT(*) FROM runners");
  if (!st) return Fail(std::move(st.error()));
  Result<bool> row = st->Step();
  if (!row) return Fail(std::move(row.error()));
  // COUNT gives one row even for an empty table, so the number decides and not the presence of a
  // row.
  return *row && st->Int(0) > 0;
}

// Finds the runner by its token alone, by comparing hashes. Hashing is done before the lock is
// taken, to hold the lock for less time.
Result<std::string> Store::AuthenticateRunner(std::string_view token) {
  const std::string presented = platform::Sha256Hex(token);
  std::lock_guard lock(mu_);
  Result<Statement> st = db_->Prepare("SELECT id, token_sha256 FROM runners ORDER BY id");
  if (!st) return Fail(std::move(st.error()));
  std::string found;
  Result<void> compared = ForEachRow(*st, [&](const Statement& row) -> Result<void> {
    // Every runner is compared, whether or not an earlier one matched.
    const bool match = platform::ConstantTimeEqual(row.Text(1), presented);
    // If two runners share a token, the first in id order wins.
    if (match && found.empty()) found = row.Text(0);
    return {};
  });
  if (!compared) return Fail(std::move(compared.error()));
  // The empty token is refused only here, after the loop, so it goes through the same comparisons
  // as any other.
  if (token.empty() || found.empty()) return Fail(std::string(kUnauthorized));
  return found;
}

Result<void> Store::Heartbeat(std::string_view runner_id, const runner::Heartbeat& doc) {
  if (Result<void> ok = CheckHeartbeat(doc); !ok) return ok;
  // Checked and encoded before the lock, so the transaction covers only the update. The row holds
  // just the latest heartbeat; each new one overwrites it.
  Result<std::string> text = json::Canonical(doc);
  if (!text) return Fail(std::string(kManifestInvalid), text.error().code());
  std::lock_guard lock(mu_);
  Result<Transaction> tx = Transaction::Begin(*db_);
  if (!tx) return Fail(std::move(tx.error()));
  if (Result<void> r =
          Run(*db_, "UPDATE runners SET heartbeat = ?1, heartbeat_ms = ?2 WHERE id = ?3", *text,
              ToMillis(settings_.now()), runner_id);
      !r) {
    return r;
  }
  // No changed row means that the runner id is unknown. The return leaves the transaction
  // uncommitted.
  if (db_->Changes() != 1) return Fail(std::string(kUnauthorized));
  return tx->Commit();
}

// --- Tasks ---------------------------------------------------------------------------------------

Result<std::string> Store::Enqueue(const NewTask& task) {
  // A task needs at least one step, an account and an origin; nothing else about the workflow or
  // the envelope is judged here beyond whether it can be encoded.
  if (task.workflow.Steps.empty() || task.account_native_id.empty() || task.origin.empty()) {
    return Fail("task_invalid");
  }
  operations::Envelope envelope = task.envelope;
  // The use count is reset before the envelope is encoded and hashed, so the stored text and
  // request_hash describe the same envelope. Resetting it later would make the two disagree.
  envelope.Used = 0;
  Result<std::string> workflow = json::Canonical(task.workflow);
  Result<std::string> envelope_text = json::Canonical(envelope);
  Result<std::string> request_hash = operations::digest(envelope);
  if (!workflow || !envelope_text || !request_hash) return Fail("task_invalid", "unencodable");

  std::lock_guard lock(mu_);
  Result<Transaction> tx = Transaction::Begin(*db_);
  if (!tx) return Fail(std::move(tx.error()));
  // Read once, so that created_ms and updated_ms of a new task are equal. The deadline is the
  // envelope's expiry.
  const std::int64_t now = ToMillis(settings_.now());
  // Inserted under a placeholder id, then named after its sequence number.
  if (Result<void> r = Run(
          *db_,
          "INSERT INTO tasks (id, status, account_native_id, store_account_id, origin, workflow_id,"
          " workflow_name, workflow, envelope_id, envelope, idempotency_key, request_hash,"
          " step_count, deadline_ms, created_ms, updated_ms)"
          " VALUES ('', 'queued', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '', ?9, ?10, ?11, ?12, ?12)",
          task.account_native_id, envelope.Account, task.origin, task.workflow.ID,
          task.workflow.Name, *workflow, envelope.ID, *envelope_text, *request_hash,
          static_cast<std::int64_t>(task.workflow.Steps.size()), ToMillis(envelope.Expires), now);
      !r) {
    return Fail(std::move(r.error()));
  }
  // Has to be read before any other insert on this connection; the lock guarantees that. Sequence
  // number 7 gives the id "task-7", which also becomes the idempotency key.
  const std::int64_t seq = db_->LastInsertRowId();
  const std::string id = "task-" + std::to_string(seq);
  if (Result<void> r =
          Run(*db_, "UPDATE tasks SET id = ?1, idempotency_key = ?1 WHERE seq = ?2", id, seq);
      !r) {
    return Fail(std::move(r.error()));
  }
  // The insert and the renaming are committed together, so no other connection ever sees the empty
  // id. The id is returned only once the commit has succeeded.
  if (Result<void> r = tx->Commit(); !r) return Fail(std::move(r.error()));
  return id;
}

namespace {

// One row per task, with its newest report found by the highest seq. The LEFT JOIN keeps tasks
// that have no report, whose p columns are then NULL. The lease expiry is NULL as well once the
// lease has ended. The text stops after the join so that callers can add WHERE or ORDER BY.
constexpr std::string_view kTaskRowQuery =
    "SELECT t.id, t.status, t.workflow_id, t.workflow_name, t.account_native_id, t.origin,"
    " t.step_index, t.step_count, t.attempts, t.error_code, t.lease_id,"
    " (SELECT l.expires_ms FROM leases l WHERE l.id = t.lease_id AND l.ended_ms IS NULL),"
    " (SELECT COUNT(*) FROM records r WHERE r.task_id = t.id),"
    " t.created_ms, t.updated_ms, p.kind, p.code, p.received_ms, t.workflow"
    " FROM tasks t LEFT JOIN reports p"
    "  ON p.seq = (SELECT MAX(q.seq) FROM reports q WHERE q.task_id = t.id)";

// Reads the columns of kTaskRowQuery by position, so the two have to be changed together.
Result<TaskRow> ReadTaskRow(const Statement& st) {
  TaskRow t;
  t.id = st.Text(0);
  t.status = st.Text(1);
  t.workflow_id = st.Text(2);
  t.workflow_name = st.Text(3);
  t.account_native_id = st.Text(4);
  t.origin = st.Text(5);
  t.step_index = st.Int(6);
  t.step_count = st.Int(7);
  t.attempts = st.Int(8);
  t.error_code = st.Text(9);
  t.lease_id = st.Text(10);
  // Stays unset without a current lease; reading the NULL as 0 would show an expiry in 1970.
  if (!st.IsNull(11)) t.lease_expires = FromMillis(st.Int(11));
  t.records = st.Int(12);
  t.created = FromMillis(st.Int(13));
  t.updated = FromMillis(st.Int(14));
  // A NULL kind means that there is no report yet, and the three last_ fields keep their defaults.
  if (!st.IsNull(15)) {
    t.last_kind = st.Text(15);
    t.last_code = st.Text(16);
    t.last_at = FromMillis(st.Int(17));
  }
  Result<operations::Workflow> workflow = json::Read<operations::Workflow>(st.Text(18));
  if (!workflow) return detail::Corrupt("workflow");
  for (const operations::Step& step : workflow->Steps)
    t.step_ids.push_back(step.ID);
  // An index past the last step leaves step_id empty: with four steps, index 3 names the last one
  // and index 4 none.
  if (t.step_index >= 0 && t.step_index < static_cast<std::int64_t>(t.step_ids.size())) {
    t.step_id = t.step_ids[static_cast<std::size_t>(t.step_index)];
  }
  return t;
}

// What `read` gives, run under `mu` in one read transaction on `db` once the task is known to
// be there: "task_not_found" when it is not.
template <class Read>
std::invoke_result_t<Read&> ReadTask(std::mutex& mu, Database& db, std::string_view task_id,
                                     Read&& read) {
  // The mutex is not recursive, so `read` must not call a Store method that locks it again.
  std::lock_guard lock(mu);
  Result<Transaction> tx = Transaction::BeginRead(db);
  if (!tx) return Fail(std::move(tx.error()));
  // This first query also fixes the snapshot of the deferred transaction, so what `read` sees
  // belongs to the same state in which the task was found.
  if (Result<detail::TaskState> task = detail::FindTask(db, task_id); !task) {
    return Fail(std::move(task.error()));
  }
  // The result is complete before the transaction's destructor rolls back, which loses nothing
  // because only reads took place.
  return read();
}

}  // namespace

// Needs no transaction of its own: a single SELECT already sees one consistent state. Tasks come
// in the order they were queued.
Result<std::vector<TaskRow>> Store::Tasks() {
  std::lock_guard lock(mu_);
  Result<Statement> st = db_->Prepare(std::string(kTaskRowQuery) + " ORDER BY t.seq");
  if (!st) return Fail(std::move(st.error()));
  return Rows<TaskRow>(*st, ReadTaskRow);
}

// Uses the same query and reader as Tasks, so both give the same view of a task.
Result<TaskRow> Store::Task(std::string_view task_id) {
  std::lock_guard lock(mu_);
  Result<Statement> st = Prepared(*db_, std::string(kTaskRowQuery) + " WHERE t.id = ?1", task_id);
  if (!st) return Fail(std::move(st.error()));
  Result<bool> row = st->Step();
  if (!row) return Fail(std::move(row.error()));
  if (!*row) return Fail(std::string(kTaskNotFound));
  return ReadTaskRow(*st);
}

// after_seq is exclusive: a caller that passes the seq of the last row it has seen gets only newer
// reports. An empty list means nothing new, while an unknown task is an error.
Result<std::vector<ReportRow>> Store::Reports(std::string_view task_id, std::int64_t after_seq) {
  return ReadTask(mu_, *db_, task_id, [&]() -> Result<std::vector<ReportRow>> {
    Result<Statement> st = Prepared(
        *db_,
        "SELECT seq, task_id, lease_id, kind, step_index, code, received_ms, body FROM reports"
        " WHERE task_id = ?1 AND seq > ?2 ORDER BY seq",
        task_id, after_seq);
    if (!st) return Fail(std::move(st.error()));
    return Rows<ReportRow>(*st, [](const Statement& row) -> Result<ReportRow> {
      // The whole request is decoded again from its stored body; one that does not parse fails the
      // call.
      Result<RunnerRequest> request = json::Read<RunnerRequest>(row.Text(7));
      if (!request) return detail::Corrupt("report");
      return ReportRow{.seq = row.Int(0),
                       .task_id = row.Text(1),
                       .lease_id = row.Text(2),
                       .kind = row.Text(3),
                       .step_index = row.Int(4),
                       .code = row.Text(5),
                       .received = FromMillis(row.Int(6)),
                       .request = std::move(*request)};
    });
  });
}

// Sorted by step, then page, then position, which is the order within the collection. A task
// without records gives an empty list.
Result<std::vector<RecordRow>> Store::Records(std::string_view task_id) {
  return ReadTask(mu_, *db_, task_id, [&]() -> Result<std::vector<RecordRow>> {
    Result<Statement> st =
        Prepared(*db_,
                 "SELECT step_index, page_number, position, record_id, status FROM records"
                 " WHERE task_id = ?1 ORDER BY step_index, page_number, position",
                 task_id);
    if (!st) return Fail(std::move(st.error()));
    return Rows<RecordRow>(*st, [](const Statement& row) {
      return RecordRow{.step_index = row.Int(0),
                       .page = row.Int(1),
                       .position = row.Int(2),
                       .id = row.Text(3),
                       .status = row.Text(4)};
    });
  });
}

// Covers only the latest step that has pages: with pages at steps 2 and 5, only those of step 5
// are summed up.
Result<CollectionSummary> Store::Summary(std::string_view task_id) {
  return ReadTask(mu_, *db_, task_id, [&]() -> Result<CollectionSummary> {
    Result<Statement> st =
        Prepared(*db_, "SELECT MAX(step_index) FROM pages WHERE task_id = ?1", task_id);
    if (!st) return Fail(std::move(st.error()));
    Result<bool> row = st->Step();
    if (!row) return Fail(std::move(row.error()));
    // MAX over no rows still yields one row, holding NULL, so a task without pages gets a default
    // summary. Without the test, the NULL would read as step 0.
    if (!*row || st->IsNull(0)) return CollectionSummary{};
    Result<std::vector<operations::DataPage>> pages = detail::LoadPages(*db_, task_id, st->Int(0));
    if (!pages) return Fail(std::move(pages.error()));
    return Summarize(*pages);
  });
}

}  // namespace vantorra::devplane
