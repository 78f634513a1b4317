// The store's runner API: leases (grant, release, expiry), task reports and operator sessions.
#include <algorithm>
#include <map>
#include <utility>

#include "internal/devplane/collection_pages.h"
#include "internal/devplane/store_internal.h"
#include "internal/platform/crypto.h"

namespace vantorra::devplane {

namespace json = platform::json;
using detail::LeaseState;
using detail::Prepared;
using detail::Run;
using detail::TaskState;
using platform::Fail;

namespace {

// Why a lease ended.
constexpr std::string_view kEndCompleted = "completed";
constexpr std::string_view kEndFailed = "failed";
constexpr std::string_view kEndExpired = "expired";
constexpr std::string_view kEndAbandoned = "abandoned";

// Ends the lease; a running task it held is queued again at its step, or fails when it has been
// leased max_attempts times ("lease_expired" or "task_abandoned").
Result<void> Release(Database& db, std::string_view lease_id, std::string_view reason,
                     std::int64_t now, std::int64_t max_attempts) {
  Result<std::optional<LeaseState>> lease = detail::LoadLease(db, lease_id);
  if (!lease) return Fail(std::move(lease.error()));
  if (!*lease || (*lease)->ended) return {};
  if (Result<void> r = Run(db, "UPDATE leases SET ended_ms = ?1, end_reason = ?2 WHERE id = ?3",
                           now, reason, lease_id);
      !r) {
    return r;
  }
  // A task that waited for a person fails with its step's code; any other is offered again.
  Result<bool> waited = detail::EndCase(db, (*lease)->task_id);
  if (!waited) return Fail(std::move(waited.error()));
  if (*waited) {
    return Run(db,
               "UPDATE tasks SET status = 'failed', updated_ms = ?1"
               " WHERE id = ?2 AND status = 'running' AND lease_id = ?3",
               now, (*lease)->task_id, lease_id);
  }
  return Run(db,
             "UPDATE tasks SET"
             " status = CASE WHEN attempts >= ?1 THEN 'failed' ELSE 'queued' END,"
             " error_code = CASE WHEN attempts >= ?1 THEN ?2 ELSE error_code END,"
             " lease_id = CASE WHEN attempts >= ?1 THEN lease_id ELSE '' END,"
             " updated_ms = ?3"
             " WHERE id = ?4 AND status = 'running' AND lease_id = ?5",
             max_attempts, reason == kEndExpired ? "lease_expired" : "task_abandoned", now,
             (*lease)->task_id, lease_id);
}

// The first column of every row `sql` gives, its parameters bound in order.
template <class... Args>
Result<std::vector<std::string>> Ids(Database& db, std::string_view sql, const Args&... args) {
  Result<Statement> st = Prepared(db, sql, args...);
  if (!st) return Fail(std::move(st.error()));
  return detail::Rows<std::string>(*st, [](const Statement& row) { return row.Text(0); });
}

// The accounts of the runner's last heartbeat by native id; nothing before its first.
Result<std::optional<std::map<std::string, operations::Account>>> RunnerAccounts(
    Database& db, std::string_view runner_id) {
  Result<Statement> st = Prepared(db, "SELECT heartbeat FROM runners WHERE id = ?1", runner_id);
  if (!st) return Fail(std::move(st.error()));
  Result<bool> row = st->Step();
  if (!row) return Fail(std::move(row.error()));
  if (!*row) return Fail(std::string(kUnauthorized));
  const std::string text = st->Text(0);
  if (text.empty()) return std::optional<std::map<std::string, operations::Account>>();
  Result<runner::Heartbeat> doc = json::Read<runner::Heartbeat>(text);
  if (!doc) return detail::Corrupt("heartbeat");
  std::map<std::string, operations::Account> accounts;
  for (const operations::Account& a : doc->Accounts)
    accounts.emplace(a.NativeID, a);
  return std::optional<std::map<std::string, operations::Account>>(std::move(accounts));
}

// The task record of an assignment or a listing: the task as leased now.
Result<operations::Task> TaskRecord(Database& db, const TaskState& t, std::string_view runner_id,
                                    std::int64_t lease_expires_ms) {
  operations::Task task;
  Result<std::vector<operations::DataPage>> pages = detail::LoadPages(db, t.id, t.step_index);
  if (!pages) return Fail(std::move(pages.error()));
  if (!pages->empty()) task.Collection = Summarize(*pages);
  Result<json::List<operations::Receipt>> receipts = detail::LoadReceipts(db, t);
  if (!receipts) return Fail(std::move(receipts.error()));
  task.Deadline = FromMillis(t.deadline_ms);
  task.ID = t.id;
  task.Account = t.store_account_id;
  task.WorkflowID = t.workflow.ID;
  task.EnvelopeID = t.envelope.ID;
  task.Idempotency = t.idempotency_key;
  task.RequestHash = t.request_hash;
  task.Origin = t.origin;
  task.Status = t.status;
  task.RunnerID = std::string(runner_id);
  task.Lease = t.lease_id;
  task.LeaseUntil = FromMillis(lease_expires_ms);
  task.Step = t.step_index;
  task.Steps = std::move(*receipts);
  task.Attempts = t.attempts;
  task.Error = t.error_code;
  task.BridgeErrorCode = t.bridge_error_code;
  task.Created = FromMillis(t.created_ms);
  task.Updated = FromMillis(t.updated_ms);
  return task;
}

// The reply to a heartbeat report: the task's state as the runner's human wait reads it.
std::string TaskStateReply(std::string_view status, std::int64_t step_index) {
  return json::OrderedObject()
      .Add("status", std::string(status))
      .Add("step_index", step_index)
      .Encode()
      .value_or("{}");
}

bool InSteps(const TaskState& t, std::int64_t index) {
  return index >= 0 && index < t.step_count;
}

}  // namespace

Result<Assignment> Store::Acquire(std::string_view runner_id) {
  std::lock_guard lock(mu_);
  Result<Transaction> tx = Transaction::Begin(*db_);
  if (!tx) return Fail(std::move(tx.error()));
  const std::int64_t now = ToMillis(settings_.now());

  // Leases that ran out end first; then, as a runner runs one task at a time, asking for work
  // ends whatever it still held.
  Result<std::vector<std::string>> expired = Ids(
      *db_, "SELECT id FROM leases WHERE ended_ms IS NULL AND expires_ms <= ?1 ORDER BY id", now);
  if (!expired) return Fail(std::move(expired.error()));
  for (const std::string& id : *expired) {
    if (Result<void> r = Release(*db_, id, kEndExpired, now, settings_.max_attempts); !r) {
      return Fail(std::move(r.error()));
    }
  }
  Result<std::vector<std::string>> held =
      Ids(*db_, "SELECT id FROM leases WHERE ended_ms IS NULL AND runner_id = ?1 ORDER BY id",
          runner_id);
  if (!held) return Fail(std::move(held.error()));
  for (const std::string& id : *held) {
    if (Result<void> r = Release(*db_, id, kEndAbandoned, now, settings_.max_attempts); !r) {
      return Fail(std::move(r.error()));
    }
  }

  Result<std::optional<std::map<std::string, operations::Account>>> accounts =
      RunnerAccounts(*db_, runner_id);
  if (!accounts) return Fail(std::move(accounts.error()));

  std::string chosen;
  {
    Result<Statement> st = db_->Prepare(
        "SELECT id, account_native_id, deadline_ms FROM tasks WHERE status = 'queued'"
        " ORDER BY seq");
    if (!st) return Fail(std::move(st.error()));
    std::vector<std::string> expired;
    for (;;) {
      Result<bool> row = st->Step();
      if (!row) return Fail(std::move(row.error()));
      if (!*row) break;
      if (st->Int(2) <= now) {
        expired.push_back(st->Text(0));
        continue;
      }
      if (*accounts && !(*accounts)->contains(st->Text(1))) continue;
      chosen = st->Text(0);
      break;
    }
    st->Reset();
    for (const std::string& id : expired) {
      if (Result<void> r = Run(*db_,
                               "UPDATE tasks SET status = 'failed',"
                               " error_code = 'authorization_expired', updated_ms = ?1"
                               " WHERE id = ?2",
                               now, id);
          !r) {
        return Fail(std::move(r.error()));
      }
    }
  }

  Assignment assignment;
  if (!chosen.empty()) {
    Result<std::string> lease_id = detail::RandomId("lease-");
    if (!lease_id) return Fail(std::move(lease_id.error()));
    Result<std::optional<TaskState>> task = detail::LoadTask(*db_, chosen);
    if (!task) return Fail(std::move(task.error()));
    TaskState& t = **task;
    const std::int64_t expires = now + settings_.lease_ttl.count();
    t.attempts += 1;
    t.status = std::string(detail::kRunning);
    t.lease_id = *lease_id;
    t.updated_ms = now;
    if (Result<void> r = Run(*db_,
                             "INSERT INTO leases (id, task_id, runner_id, step_index, attempt,"
                             " granted_ms, expires_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                             t.lease_id, t.id, runner_id, t.step_index, t.attempts, now, expires);
        !r) {
      return Fail(std::move(r.error()));
    }
    if (Result<void> r = Run(*db_,
                             "UPDATE tasks SET status = 'running', lease_id = ?1, attempts = ?2,"
                             " updated_ms = ?3 WHERE id = ?4",
                             t.lease_id, t.attempts, now, t.id);
        !r) {
      return Fail(std::move(r.error()));
    }
    Result<operations::Task> record = TaskRecord(*db_, t, runner_id, expires);
    if (!record) return Fail(std::move(record.error()));
    assignment.Task = std::move(*record);
    assignment.Workflow = std::move(t.workflow);
    assignment.Envelope = std::move(t.envelope);
    assignment.Envelope.Used = t.attempts - 1;
    operations::Account account;
    if (*accounts) {
      if (auto it = (*accounts)->find(t.account_native_id); it != (*accounts)->end()) {
        account = it->second;
      }
    }
    account.NativeID = t.account_native_id;
    account.ID = t.store_account_id;
    account.RunnerID = std::string(runner_id);
    account.Updated = FromMillis(now);
    if (!*accounts) account.Launchable = true;
    assignment.Account = std::move(account);
  }
  if (Result<void> r = tx->Commit(); !r) return Fail(std::move(r.error()));
  return assignment;
}

Result<std::string> Store::Report(std::string_view runner_id, std::string_view task_id,
                                  std::string_view kind, const RunnerRequest& request) {
  if (std::ranges::find(kReportKinds, kind) == kReportKinds.end()) {
    return Fail(std::string(kReportKindUnknown));
  }
  std::lock_guard lock(mu_);
  Result<Transaction> tx = Transaction::Begin(*db_);
  if (!tx) return Fail(std::move(tx.error()));
  const std::int64_t now = ToMillis(settings_.now());

  Result<TaskState> loaded = detail::FindTask(*db_, task_id);
  if (!loaded) return Fail(std::move(loaded.error()));
  TaskState& t = *loaded;
  if (request.Lease.empty() || request.Lease != t.lease_id) return Fail(std::string(kLeaseStale));
  Result<std::optional<LeaseState>> lease = detail::LoadLease(*db_, t.lease_id);
  if (!lease) return Fail(std::move(lease.error()));
  if (!*lease || (*lease)->runner_id != runner_id) return Fail(std::string(kLeaseStale));

  if (t.status == detail::kRunning && (*lease)->expires_ms <= now) {
    if (Result<void> r = Release(*db_, t.lease_id, kEndExpired, now, settings_.max_attempts); !r) {
      return Fail(std::move(r.error()));
    }
    if (Result<void> r = tx->Commit(); !r) return Fail(std::move(r.error()));
    return Fail(std::string(kLeaseExpired));
  }
  const bool finished = t.status == detail::kCompleted || t.status == detail::kFailed;
  if (finished) {
    // The runner may still beat once after the last receipt, and proposes a repair after an
    // exception; nothing else follows the end of a task.
    if (kind == "heartbeat" && t.status == detail::kCompleted) {
      return TaskStateReply(t.status, t.step_index);
    }
    if (kind == "heartbeat") return Fail(std::string(kTaskFailed));
    if (kind != "repair" || t.status != detail::kFailed) return Fail(std::string(kTaskFinished));
  } else if (t.status != detail::kRunning) {
    return Fail(std::string(kLeaseStale));
  }

  std::string reply = "{}";
  std::int64_t stored_index = request.Index;
  std::optional<operations::DataPage> appended;
  if (kind == "heartbeat" || kind == "exception") {
    stored_index = t.step_index;
  } else if (kind == "begin") {
    if (!InSteps(t, request.Index)) return Fail(std::string(kStepIndexInvalid));
    t.step_index = request.Index;
  } else if (kind == "receipt" || kind == "assert-resume") {
    if (!InSteps(t, request.Index)) return Fail(std::string(kStepIndexInvalid));
    if (kind == "assert-resume") {
      if (Result<void> r = detail::AcceptAssertResume(*db_, t, request); !r) return Fail(r.error());
      t.error_code.clear();
      t.bridge_error_code.clear();
    }
    t.step_index = request.Index + 1;
    if (t.step_index == t.step_count) t.status = std::string(detail::kCompleted);
  }
  if (kind == "exception") {
    if (!IsExceptionCode(request.Code)) return Fail(std::string(kExceptionCodeInvalid));
    // The task waits for a person; it fails only when its lease ends meanwhile.
    if (Result<bool> open = detail::HasCase(*db_, t.id); !open) {
      return Fail(std::move(open.error()));
    } else if (!*open) {
      t.error_code = request.Code;
      t.bridge_error_code = request.BridgeCode;
    }
    if (Result<void> r = detail::OpenCase(*db_, t, request.Code, now); !r) return Fail(r.error());
  } else if (kind == "redeem") {
    Result<std::string> session = detail::Redeem(*db_, t, request.Relay, now);
    if (!session) return Fail(std::move(session.error()));
    reply = std::move(*session);
  } else if (kind == "relay-check") {
    if (Result<void> r = detail::CheckRelaySession(*db_, t, request.Relay, now); !r) {
      return Fail(r.error());
    }
  } else if (kind == "page") {
    if (request.Index != t.step_index || !InSteps(t, request.Index)) {
      return Fail(std::string(kStepIndexInvalid));
    }
    const operations::Step& step = t.workflow.Steps[static_cast<std::size_t>(request.Index)];
    if (!step.Collection) return Fail(std::string(kStepIndexInvalid), "not a collection step");
    if (!request.Page) return Fail(std::string(kPageInvalid), "no page");
    Result<std::vector<operations::DataPage>> pages = detail::LoadPages(*db_, t.id, request.Index);
    if (!pages) return Fail(std::move(pages.error()));
    Result<PageVerdict> verdict =
        CheckPage(*pages, *request.Page,
                  {.max_pages = step.Collection->MaxPages, .max_records = t.envelope.MaxRecords});
    if (!verdict) return Fail(std::move(verdict.error()));
    if (*verdict == PageVerdict::kAppended) {
      appended = *request.Page;
      pages->push_back(*request.Page);
    }
    Result<std::string> summary = json::Canonical(Summarize(*pages));
    if (!summary) return Fail(std::string(kStorageFailed), "summary");
    reply = std::move(*summary);
  }
  if (kind == "heartbeat") {
    Result<std::string> human = detail::HumanReply(*db_, t, request.Session, now);
    if (!human) return Fail(std::move(human.error()));
    reply = std::move(*human);
  }

  // Relay tokens and sessions are secrets: never stored.
  RunnerRequest stored = request;
  platform::Cleanse(stored.Relay);
  stored.Relay.clear();
  Result<std::string> body = json::Canonical(stored);
  if (!body) return Fail("invalid_json", "the report does not encode");
  if (Result<void> r = Run(*db_,
                           "INSERT INTO reports (task_id, lease_id, kind, step_index, code,"
                           " received_ms, body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           t.id, t.lease_id, kind, stored_index, request.Code, now, *body);
      !r) {
    return Fail(std::move(r.error()));
  }
  const std::int64_t report_seq = db_->LastInsertRowId();
  if (appended) {
    if (Result<void> r =
            Run(*db_,
                "INSERT INTO pages (task_id, step_index, number, record_count,"
                " terminal, sha256, screenshot_sha256, origin, report_seq,"
                " received_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                t.id, request.Index, appended->Number, appended->Count, appended->Terminal,
                appended->Digest, appended->Screenshot, appended->Origin, report_seq, now);
        !r) {
      return Fail(std::move(r.error()));
    }
    for (std::size_t i = 0; i < appended->Records.size(); ++i) {
      const operations::Record& rec = appended->Records[i];
      if (Result<void> r = Run(*db_,
                               "INSERT INTO records (task_id, step_index, page_number, position,"
                               " record_id, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                               t.id, request.Index, appended->Number, static_cast<std::int64_t>(i),
                               rec.ID, rec.Status);
          !r) {
        return Fail(std::move(r.error()));
      }
    }
  }

  if (!finished) {
    const bool ends = t.status == detail::kCompleted || t.status == detail::kFailed;
    Result<void> r =
        ends ? Run(*db_, "UPDATE leases SET ended_ms = ?1, end_reason = ?2 WHERE id = ?3", now,
                   t.status == detail::kCompleted ? kEndCompleted : kEndFailed, t.lease_id)
             : Run(*db_, "UPDATE leases SET expires_ms = ?1 WHERE id = ?2",
                   now + settings_.lease_ttl.count(), t.lease_id);
    if (!r) return Fail(std::move(r.error()));
    if (Result<void> u = Run(*db_,
                             "UPDATE tasks SET status = ?1, step_index = ?2, error_code = ?3,"
                             " bridge_error_code = ?4, updated_ms = ?5 WHERE id = ?6",
                             t.status, t.step_index, t.error_code, t.bridge_error_code, now, t.id);
        !u) {
      return Fail(std::move(u.error()));
    }
  }
  if (Result<void> r = tx->Commit(); !r) return Fail(std::move(r.error()));
  return reply;
}

Result<OperatorSession> Store::ConfirmOperatorSession(std::string_view runner_id,
                                                      std::string_view session_id) {
  std::lock_guard lock(mu_);
  Result<Transaction> tx = Transaction::Begin(*db_);
  if (!tx) return Fail(std::move(tx.error()));
  const std::int64_t now = ToMillis(settings_.now());
  Result<Statement> st = Prepared(
      *db_,
      "SELECT o.task_id, o.step_index, o.status, o.created_ms, o.expires_ms, o.confirmed_ms"
      " FROM operator_sessions o JOIN tasks t ON t.id = o.task_id"
      " JOIN leases l ON l.id = t.lease_id"
      " WHERE o.id = ?1 AND t.status = 'running' AND l.runner_id = ?2 AND l.ended_ms IS NULL"
      " AND l.expires_ms > ?3 AND o.expires_ms > ?3",
      session_id, runner_id, now);
  if (!st) return Fail(std::move(st.error()));
  Result<bool> row = st->Step();
  if (!row) return Fail(std::move(row.error()));
  if (!*row) return Fail(std::string(kOperatorSessionNotFound));
  OperatorSession session{.ID = std::string(session_id),
                          .TaskID = st->Text(0),
                          .Step = st->Int(1),
                          .RunnerID = std::string(runner_id),
                          .Status = "confirmed",
                          .CreatedAt = FromMillis(st->Int(3)),
                          .ExpiresAt = FromMillis(st->Int(4)),
                          .ConfirmedAt = FromMillis(st->IsNull(5) ? now : st->Int(5))};
  const bool already = st->Text(2) == "confirmed";
  st->Reset();
  if (!already) {
    if (Result<void> r = Run(*db_,
                             "UPDATE operator_sessions SET status = 'confirmed', confirmed_ms = ?1"
                             " WHERE id = ?2",
                             now, session_id);
        !r) {
      return Fail(std::move(r.error()));
    }
  }
  if (Result<void> r = tx->Commit(); !r) return Fail(std::move(r.error()));
  return session;
}

}  // namespace vantorra::devplane
