// Pieces the store's sources share; each runs inside a transaction the caller holds on `db`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/devplane/sqlite.h"
#include "internal/devplane/store.h"
#include "internal/operations/model.h"

namespace vantorra::devplane::detail {

inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailed = "failed";

// One row of `tasks` with its workflow and envelope decoded.
struct TaskState {
  std::int64_t seq = 0;
  std::string id{};
  std::string status{};
  std::string account_native_id{};
  std::string store_account_id{};
  std::string origin{};
  operations::Workflow workflow{};
  operations::Envelope envelope{};
  std::string idempotency_key{};
  std::string request_hash{};
  std::int64_t step_count = 0;
  std::int64_t step_index = 0;
  std::int64_t attempts = 0;
  std::string error_code{};
  std::string bridge_error_code{};
  std::string lease_id{};
  std::int64_t deadline_ms = 0;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
};

// One row of `leases`.
struct LeaseState {
  std::string id{};
  std::string task_id{};
  std::string runner_id{};
  std::int64_t expires_ms = 0;
  bool ended = false;
};

// The task, or nothing when there is none of that id. "storage_failed" when a stored record
// does not decode.
Result<std::optional<TaskState>> LoadTask(Database& db, std::string_view task_id);
// The task; "task_not_found" when there is none of that id, or LoadTask's code.
Result<TaskState> FindTask(Database& db, std::string_view task_id);
Result<std::optional<LeaseState>> LoadLease(Database& db, std::string_view lease_id);

// The accepted pages of one collection step, by number, with their records in page order.
Result<std::vector<operations::DataPage>> LoadPages(Database& db, std::string_view task_id,
                                                    std::int64_t step_index);

// The task's receipts (from its "receipt" and "assert-resume" reports), in arrival order.
Result<operations::json::List<operations::Receipt>> LoadReceipts(Database& db,
                                                                 const TaskState& task);

// The statement `sql` with its parameters bound in order (text, integers or bools).
template <class... Args>
Result<Statement> Prepared(Database& db, std::string_view sql, const Args&... args) {
  Result<Statement> st = db.Prepare(sql);
  if (!st) return platform::Fail(std::move(st.error()));
  int index = 0;
  (st->Bind(++index, args), ...);
  return st;
}

// Runs a statement with its parameters bound in order (text, integers or bools).
template <class... Args>
Result<void> Run(Database& db, std::string_view sql, const Args&... args) {
  Result<Statement> st = Prepared(db, sql, args...);
  if (!st) return platform::Fail(std::move(st.error()));
  return st->Run();
}

// Calls `each(st)` on every row `st` steps to, in order, and stops at the first error: the
// step's, or the one `each` returns (a Result<void>).
template <class Each>
Result<void> ForEachRow(Statement& st, Each&& each) {
  for (;;) {
    Result<bool> row = st.Step();
    if (!row) return platform::Fail(std::move(row.error()));
    if (!*row) return {};
    if (Result<void> r = each(std::as_const(st)); !r) return r;
  }
}

// Every row `st` steps to, as `read(st)` makes it: a T, or a Result<T> whose error ends the
// reading.
template <class T, class Read>
Result<std::vector<T>> Rows(Statement& st, Read&& read) {
  std::vector<T> out;
  Result<void> done = ForEachRow(st, [&](const Statement& row) -> Result<void> {
    Result<T> item = read(row);
    if (!item) return platform::Fail(std::move(item.error()));
    out.push_back(std::move(*item));
    return {};
  });
  if (!done) return platform::Fail(std::move(done.error()));
  return out;
}

// A fresh id: `prefix` and 16 hexadecimal digits from the cryptographic random source.
Result<std::string> RandomId(std::string_view prefix);

// --- The human side (store_human.cpp) ---------------------------------------------------------

// Opens the task's case at its step after an exception with `code`; a case that exists (its
// check failed) goes back to "needs_human" without its assertion.
Result<void> OpenCase(Database& db, const TaskState& t, std::string_view code, std::int64_t now);
// Whether the task has an open case.
Result<bool> HasCase(Database& db, std::string_view task_id);
// Ends the task's case; whether there was one.
Result<bool> EndCase(Database& db, std::string_view task_id);
// The heartbeat's reply, the `HumanState` (canonical JSON), noting the browser session of an
// open case.
Result<std::string> HumanReply(Database& db, const TaskState& t, std::string_view session_id,
                               std::int64_t now);
// An "assert-resume" must name the awaited assertion of the case at the task's step
// ("assertion_stale"); the case ends.
Result<void> AcceptAssertResume(Database& db, const TaskState& t, const RunnerRequest& request);
// A "redeem" of the claimed relay ticket's one-time token: the relay session reply (canonical
// JSON), the token spent. "relay_invalid".
Result<std::string> Redeem(Database& db, const TaskState& t, std::string_view token,
                           std::int64_t now);
// A "relay-check" of the relay session the last redeem gave. "relay_invalid".
Result<void> CheckRelaySession(Database& db, const TaskState& t, std::string_view session,
                               std::int64_t now);

// "storage_failed" for a stored value that no longer decodes.
std::unexpected<platform::Error> Corrupt(std::string_view what);

}  // namespace vantorra::devplane::detail
