// The development control plane's state in one SQLite file: runners with their last heartbeat,
// tasks with their leases, every task report in arrival order, and the pages and records of
// paged collections. Every operation is one transaction, so a process killed at any point
// leaves the file as it was after the last operation that returned.
//
//   Result<std::unique_ptr<Store>> store = Store::Open(dir / "devplane.db", settings);
//   Result<std::string> runner = (*store)->AuthenticateRunner(bearer_token);
//   Result<Assignment> a = (*store)->Acquire(*runner);         // an empty task id: no work
//   Result<std::string> reply = (*store)->Report(*runner, a->Task.ID, "begin", request);
//
// A task is "queued" until a runner acquires it, "running" while a lease holds it, and ends
// "completed" (the receipt of its last step) or "failed" (an exception, or its leases ran out).
// A lease lasts `lease_ttl` from its grant and from every report made under it; a lease that
// runs out, and the lease of a runner that asks for work again, is released: its task is
// offered again at its `step_index`, until it has been leased `max_attempts` times.
//
// Thread-safe: operations are serialised on the one connection. Several Store objects (in
// several processes) may share a file; SQLite's locks order their transactions. Codes of every
// operation, besides its own: "storage_failed", "storage_busy".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/devplane/sqlite.h"
#include "internal/operations/constants.h"
#include "internal/operations/report_records.h"
#include "internal/operations/task_records.h"
#include "internal/platform/time.h"
#include "internal/runner/heartbeat.h"

namespace vantorra::devplane {

using operations::Assignment;
using operations::CollectionSummary;
using operations::OperatorSession;
using operations::RunnerRequest;
using platform::Time;

// Refusals, each with the HTTP status the service answers it with (ServiceStatus).
inline constexpr std::string_view kUnauthorized = "unauthorized";                           // 401
inline constexpr std::string_view kTaskNotFound = "task_not_found";                         // 404
inline constexpr std::string_view kOperatorSessionNotFound = "operator_session_not_found";  // 404
inline constexpr std::string_view kLeaseStale = "lease_stale";      // 409: not the task's lease
inline constexpr std::string_view kLeaseExpired = "lease_expired";  // 409: the lease ran out
inline constexpr std::string_view kTaskFinished = "task_finished";  // 409
inline constexpr std::string_view kTaskFailed = "task_failed";      // 409: a heartbeat after it
inline constexpr std::string_view kManifestInvalid = "runner_manifest_invalid";      // 400
inline constexpr std::string_view kExceptionCodeInvalid = "exception_code_invalid";  // 400
inline constexpr std::string_view kStepIndexInvalid = "step_index_invalid";          // 400
inline constexpr std::string_view kReportKindUnknown = "report_kind_unknown";        // 404
inline constexpr std::string_view kHumanCaseNotFound = "human_case_not_found";       // 404
inline constexpr std::string_view kHandoffModeInvalid = "handoff_mode_invalid";      // 400
inline constexpr std::string_view kAssertionStale = "assertion_stale";               // 409
inline constexpr std::string_view kRelayInvalid = "relay_invalid";                   // 403

// The task report kinds the runner sends ("tasks/{task}/<kind>").
using operations::kReportKinds;

struct StoreSettings {
  std::chrono::milliseconds lease_ttl{std::chrono::seconds(30)};
  std::int64_t max_attempts = 3;
  // The clock of leases and timestamps.
  std::function<Time()> now = [] { return Time::Now(); };
  // How long a statement waits for another process's lock.
  std::chrono::milliseconds busy_timeout{std::chrono::seconds(5)};
};

// A task to queue: the signed workflow and envelope (the envelope's `used_runs` is kept by the
// store), the bridge account and the origin it works on.
struct NewTask {
  operations::Workflow workflow{};
  operations::Envelope envelope{};
  std::string account_native_id{};  // the bridge's account id, in decimal
  std::string origin{};             // the task origin, "https://" and a host
};

// One task as the listings show it.
struct TaskRow {
  std::string id{};
  std::string status{};
  std::string workflow_id{};
  std::string workflow_name{};
  std::string account_native_id{};
  std::string origin{};
  std::int64_t step_index = 0;
  std::int64_t step_count = 0;
  std::string step_id{};                // the id of the step at step_index ("" past the last one)
  std::vector<std::string> step_ids{};  // the ids of the workflow's steps, in order
  std::int64_t attempts = 0;
  std::string error_code{};
  std::string lease_id{};
  Time lease_expires{};  // the zero time without a held lease
  std::int64_t records = 0;
  Time created{};
  Time updated{};
  // The last report: its kind and code ("" when none).
  std::string last_kind{};
  std::string last_code{};
  Time last_at{};
};

// One stored report.
struct ReportRow {
  std::int64_t seq = 0;
  std::string task_id{};
  std::string lease_id{};
  std::string kind{};
  std::int64_t step_index = 0;
  std::string code{};
  Time received{};
  RunnerRequest request{};  // the body as stored
};

// The case of a task that waits for a person: opened by the runner's exception report, it lasts
// until the runner's accepted "assert-resume", a `resume`, or the end of the task's lease
// (which then fails the task with the step's code).
struct HumanCase {
  std::string task_id{};
  std::string status{};         // "needs_human" or "awaiting_assertion"
  std::int64_t step_index = 0;  // the step the case (and its assertion) refers to
  std::string code{};           // the code the step failed with
  std::string session_id{};     // the browser session of the runner's last heartbeat
  std::string ticket_id{};
  std::string ticket_status{};  // "open" or "claimed"
  std::string handoff_mode{};   // "relay" or "local_window" while claimed
  std::string operator_session_id{};
  bool operator_confirmed = false;  // the runner confirmed the operator session
  std::string assertion_id{};
  bool relay_redeemed = false;  // the one-time relay token was used
  Time ticket_expires{};
  Time opened{};

  friend bool operator==(const HumanCase&, const HumanCase&) = default;
};

// A claimed ticket, with the one-time relay token ("relay" mode only; shown once, stored as its
// SHA-256).
struct TicketClaim {
  HumanCase human{};
  std::string relay_token{};
};

// One collected record.
struct RecordRow {
  std::int64_t step_index = 0;
  std::int64_t page = 0;
  std::int64_t position = 0;  // within its page, from 0
  std::string id{};
  std::string status{};
};

class Store {
 public:
  // Opens (and creates, owner-only) the file and applies the missing migrations (schema.h).
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& file,
                                             StoreSettings settings = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- Runners --------------------------------------------------------------------------------

  // Adds a runner that authenticates with `token` (stored as its SHA-256 only), or gives an
  // existing runner of that id the new token. Code: "runner_invalid" for an empty id or token.
  Result<void> PutRunner(std::string_view id, std::string_view token);
  // Whether any runner exists.
  Result<bool> HasRunners();
  // The runner whose token this is. Every runner's hash is compared in constant time; a token
  // that matches none is "unauthorized".
  Result<std::string> AuthenticateRunner(std::string_view token);

  // Stores the runner's heartbeat document after checking it (CheckHeartbeat).
  Result<void> Heartbeat(std::string_view runner_id, const runner::Heartbeat& doc);

  // --- The runner API --------------------------------------------------------------------------

  // Releases the runner's held lease and every lease that ran out, then leases the oldest
  // queued task for one of the accounts of the runner's last heartbeat (any account before its
  // first). The assignment carries the task at its step_index with the receipts so far, the
  // signed workflow, the envelope with `used_runs`, and the account. Tasks whose authorisation
  // expired fail with "authorization_expired" instead of being offered.
  Result<Assignment> Acquire(std::string_view runner_id);

  // A task report of `kind` under the lease in `request`, stored in arrival order (a relay token
  // left out). Returns the reply body (canonical JSON): the `CollectionSummary` for "page", the
  // `HumanState` for "heartbeat" (the case's while the task waits for a person, else the task's
  // status and step), the relay session for "redeem", "{}" otherwise. An "exception" opens the
  // task's case (or, during a check, sends it back to "needs_human"); an "assert-resume" must
  // name the case's assertion and step ("assertion_stale") and ends the case; "redeem" and
  // "relay-check" need the claimed ticket's token or relay session ("relay_invalid"). Codes:
  // "task_not_found", "report_kind_unknown", "lease_stale" (not the task's current lease, or
  // another runner's), "lease_expired" (the lease ran out; it is released), "task_finished",
  // "task_failed", "step_index_invalid", "exception_code_invalid", the collection codes
  // (collection_pages.h). A refused report changes nothing but the release of a lease that ran out.
  Result<std::string> Report(std::string_view runner_id, std::string_view task_id,
                             std::string_view kind, const RunnerRequest& request);

  // Confirms an open operator session of a task the runner holds. Codes:
  // "operator_session_not_found" (unknown, expired, or of a task the runner does not hold).
  Result<OperatorSession> ConfirmOperatorSession(std::string_view runner_id,
                                                 std::string_view session_id);

  // --- The human side (store_human.cpp) ---------------------------------------------------------

  // The task's case; nullopt when it waits for nobody. "task_not_found".
  Result<std::optional<HumanCase>> Case(std::string_view task_id);
  // Every open case, oldest first.
  Result<std::vector<HumanCase>> Cases();
  // Claims the case's ticket for a person in `mode` ("relay" or "local_window", else
  // "handoff_mode_invalid"), with a fresh operator session for the runner to confirm and, for
  // "relay", a fresh one-time relay token. Codes: "task_not_found", "human_case_not_found".
  Result<TicketClaim> ClaimTicket(std::string_view task_id, std::string_view mode);
  // Opens the ticket again: no mode, no operator session, no relay access. Codes as ClaimTicket.
  Result<HumanCase> OpenTicket(std::string_view task_id);
  // The person asserts that step `step` (the case's step when absent) is done: the case awaits
  // the runner's check under a fresh assertion id. Codes as ClaimTicket.
  Result<HumanCase> Assert(std::string_view task_id, std::optional<std::int64_t> step);
  // Moves the case on without the runner's check: the step counts as done, the case ends and the
  // task runs on at the next step (or completes after the last). Codes as ClaimTicket.
  Result<void> Resume(std::string_view task_id);

  // --- Tasks -------------------------------------------------------------------------------------

  // Queues a task ("task-<n>") and returns its id. Code: "task_invalid" for a workflow without
  // steps or an empty account or origin.
  Result<std::string> Enqueue(const NewTask& task);

  // Every task, oldest first.
  Result<std::vector<TaskRow>> Tasks();
  // One task; "task_not_found".
  Result<TaskRow> Task(std::string_view task_id);
  // The task's reports in arrival order, from `after_seq` on (exclusive); "task_not_found".
  Result<std::vector<ReportRow>> Reports(std::string_view task_id, std::int64_t after_seq = 0);
  // The task's collected records, by step, page and position; "task_not_found".
  Result<std::vector<RecordRow>> Records(std::string_view task_id);
  // The summary of the task's latest collection step with pages (all zero without one);
  // "task_not_found".
  Result<CollectionSummary> Summary(std::string_view task_id);

 private:
  Store(std::unique_ptr<Database> db, StoreSettings settings)
      : db_(std::move(db)), settings_(std::move(settings)) {}

  std::mutex mu_;  // serialises every operation on db_
  std::unique_ptr<Database> db_;
  const StoreSettings settings_;
};

// The checks of a heartbeat document ("runner_manifest_invalid"): protocol "workbench.v2", a
// version, a "runner" client, an account list (possibly empty) whose entries have a decimal
// `native_id`, and at least one inspection version, each one the runner supports and none
// twice.
Result<void> CheckHeartbeat(const runner::Heartbeat& doc);

// The exception codes a runner may report: the 26 step codes and those of the task's launch
// and checks ("bridge_upgrade_required", "bridge_launch_failed", "bridge_unavailable").
bool IsExceptionCode(std::string_view code);

// Time as Unix milliseconds and back (UTC).
std::int64_t ToMillis(const Time& t);
Time FromMillis(std::int64_t ms);

}  // namespace vantorra::devplane
