// The store's human side: the case of a task that waits for a person, its ticket, the
// operator's assertion and the relay access, as the devplane commands change them and as the
// runner's reports read and end them.
#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include "internal/devplane/store_internal.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"

namespace vantorra::devplane {

using detail::Prepared;
using detail::Run;
using platform::Fail;

namespace {

// How long a ticket lasts from the case's opening, and a relay session from its redeem.
constexpr std::int64_t kTicketMillis = 60 * 60 * 1000;
constexpr std::int64_t kRelaySessionMillis = 15 * 60 * 1000;

constexpr std::string_view kCaseColumns =
    "c.task_id, c.status, c.step_index, c.code, c.session_id, c.ticket_id, c.ticket_status,"
    " c.handoff_mode, c.operator_session_id, COALESCE(o.status, ''), c.assertion_id,"
    " c.relay_token_sha256, c.ticket_expires_ms, c.opened_ms, c.relay_session_sha256,"
    " c.relay_session_expires_ms";
constexpr std::string_view kCaseFrom =
    " FROM human_cases c LEFT JOIN operator_sessions o ON o.id = c.operator_session_id";

struct StoredCase {
  HumanCase human;
  std::string relay_token_sha256;
  std::string relay_session_sha256;
  std::int64_t relay_session_expires_ms = 0;
};

StoredCase ReadCase(const Statement& row) {
  StoredCase c;
  c.human = HumanCase{.task_id = row.Text(0),
                      .status = row.Text(1),
                      .step_index = row.Int(2),
                      .code = row.Text(3),
                      .session_id = row.Text(4),
                      .ticket_id = row.Text(5),
                      .ticket_status = row.Text(6),
                      .handoff_mode = row.Text(7),
                      .operator_session_id = row.Text(8),
                      .operator_confirmed = row.Text(9) == "confirmed",
                      .assertion_id = row.Text(10),
                      .relay_redeemed = false,
                      .ticket_expires = FromMillis(row.Int(12)),
                      .opened = FromMillis(row.Int(13))};
  c.relay_token_sha256 = row.Text(11);
  c.relay_session_sha256 = row.Text(14);
  c.relay_session_expires_ms = row.Int(15);
  c.human.relay_redeemed = c.human.handoff_mode == "relay" && c.relay_token_sha256.empty() &&
                           !c.relay_session_sha256.empty();
  return c;
}

Result<std::optional<StoredCase>> LoadCase(Database& db, std::string_view task_id) {
  Result<Statement> st = Prepared(
      db, "SELECT " + std::string(kCaseColumns) + std::string(kCaseFrom) + " WHERE c.task_id = ?1",
      task_id);
  if (!st) return Fail(std::move(st.error()));
  Result<bool> row = st->Step();
  if (!row) return Fail(std::move(row.error()));
  if (!*row) return std::optional<StoredCase>();
  return std::optional<StoredCase>(ReadCase(*st));
}

// The case of an existing task; "task_not_found" or "human_case_not_found".
Result<StoredCase> FindCase(Database& db, std::string_view task_id) {
  if (Result<detail::TaskState> t = detail::FindTask(db, task_id); !t) {
    return Fail(std::move(t.error()));
  }
  Result<std::optional<StoredCase>> c = LoadCase(db, task_id);
  if (!c) return Fail(std::move(c.error()));
  if (!*c)
    return Fail(std::string(kHumanCaseNotFound),
                "task " + std::string(task_id) + " does not wait for a person");
  return std::move(**c);
}

// A fresh secret of 32 random bytes as 64 hexadecimal digits.
Result<std::string> Secret() {
  Result<std::string> bytes = platform::RandomBytes(32);
  if (!bytes) return Fail(std::move(bytes.error()));
  return platform::HexEncode(*bytes);
}

// Whether `secret` is the one whose SHA-256 is `stored` (constant time).
bool SameSecret(std::string_view secret, std::string_view stored) {
  return !secret.empty() && !stored.empty() &&
         platform::ConstantTimeEqual(platform::Sha256Hex(secret), stored);
}

// Runs `body(db)` in one transaction and commits it.
template <class T, class Body>
Result<T> Transact(std::mutex& mu, Database& db, Body&& body) {
  std::lock_guard lock(mu);
  Result<Transaction> tx = Transaction::Begin(db);
  if (!tx) return Fail(std::move(tx.error()));
  Result<T> out = std::forward<Body>(body)();
  if (!out) return out;
  if (Result<void> r = tx->Commit(); !r) return Fail(std::move(r.error()));
  return out;
}

}  // namespace

namespace detail {

Result<void> OpenCase(Database& db, const TaskState& t, std::string_view code, std::int64_t now) {
  Result<std::optional<StoredCase>> existing = LoadCase(db, t.id);
  if (!existing) return Fail(std::move(existing.error()));
  if (*existing) {
    // A check that failed: the person goes on with the ticket as it is.
    return Run(db,
               "UPDATE human_cases SET status = 'needs_human', assertion_id = '', updated_ms = ?1"
               " WHERE task_id = ?2",
               now, t.id);
  }
  Result<std::string> ticket = RandomId("ticket-");
  if (!ticket) return Fail(std::move(ticket.error()));
  return Run(db,
             "INSERT INTO human_cases (task_id, status, step_index, code, ticket_id,"
             " ticket_status, ticket_expires_ms, opened_ms, updated_ms)"
             " VALUES (?1, 'needs_human', ?2, ?3, ?4, 'open', ?5, ?6, ?6)",
             t.id, t.step_index, code, *ticket, now + kTicketMillis, now);
}

Result<bool> HasCase(Database& db, std::string_view task_id) {
  Result<std::optional<StoredCase>> existing = LoadCase(db, task_id);
  if (!existing) return Fail(std::move(existing.error()));
  return existing->has_value();
}

Result<bool> EndCase(Database& db, std::string_view task_id) {
  Result<std::optional<StoredCase>> existing = LoadCase(db, task_id);
  if (!existing) return Fail(std::move(existing.error()));
  if (!*existing) return false;
  if (Result<void> r = Run(db, "DELETE FROM human_cases WHERE task_id = ?1", task_id); !r) {
    return Fail(std::move(r.error()));
  }
  return true;
}

Result<std::string> HumanReply(Database& db, const TaskState& t, std::string_view session_id,
                               std::int64_t now) {
  Result<std::optional<StoredCase>> c = LoadCase(db, t.id);
  if (!c) return Fail(std::move(c.error()));
  operations::HumanState state{.Status = t.status, .Step = t.step_index};
  if (*c) {
    const HumanCase& h = (*c)->human;
    if (!session_id.empty() && session_id != h.session_id) {
      if (Result<void> r = Run(db,
                               "UPDATE human_cases SET session_id = ?1, updated_ms = ?2"
                               " WHERE task_id = ?3",
                               session_id, now, t.id);
          !r) {
        return Fail(std::move(r.error()));
      }
    }
    state = operations::HumanState{
        .Status = h.status,
        .Step = h.step_index,
        .AssertionID = h.assertion_id,
        .TicketID = h.ticket_id,
        .TicketStatus = h.ticket_status,
        .HandoffMode = h.handoff_mode,
        // Offered until the runner confirmed it; then the runner hands the browser over.
        .OperatorSessionID = h.operator_confirmed ? std::string() : h.operator_session_id,
        .TicketExpiresAt = h.ticket_expires};
  }
  Result<std::string> text = platform::json::Canonical(state);
  if (!text) return Fail(std::string(kStorageFailed), "human state");
  return text;
}

Result<void> AcceptAssertResume(Database& db, const TaskState& t, const RunnerRequest& request) {
  Result<std::optional<StoredCase>> c = LoadCase(db, t.id);
  if (!c) return Fail(std::move(c.error()));
  if (!*c || (*c)->human.status != "awaiting_assertion" || (*c)->human.assertion_id.empty() ||
      request.AssertionID != (*c)->human.assertion_id || request.Index != t.step_index ||
      (*c)->human.step_index != t.step_index) {
    return Fail(std::string(kAssertionStale));
  }
  return Run(db, "DELETE FROM human_cases WHERE task_id = ?1", t.id);
}

Result<std::string> Redeem(Database& db, const TaskState& t, std::string_view token,
                           std::int64_t now) {
  Result<std::optional<StoredCase>> c = LoadCase(db, t.id);
  if (!c) return Fail(std::move(c.error()));
  if (!*c || (*c)->human.ticket_status != "claimed" || (*c)->human.handoff_mode != "relay" ||
      (*c)->human.session_id.empty() || !SameSecret(token, (*c)->relay_token_sha256) ||
      ToMillis((*c)->human.ticket_expires) <= now) {
    return Fail(std::string(kRelayInvalid));
  }
  Result<std::string> session = Secret();
  if (!session) return Fail(std::move(session.error()));
  const std::int64_t expires =
      std::min(now + kRelaySessionMillis, ToMillis((*c)->human.ticket_expires));
  if (Result<void> r = Run(db,
                           "UPDATE human_cases SET relay_token_sha256 = '',"
                           " relay_session_sha256 = ?1, relay_session_expires_ms = ?2,"
                           " updated_ms = ?3 WHERE task_id = ?4",
                           platform::Sha256Hex(*session), expires, now, t.id);
      !r) {
    return Fail(std::move(r.error()));
  }
  return platform::json::OrderedObject()
      .Add("session_id", (*c)->human.session_id)
      .Add("relay_session", *session)
      .Add("relay_session_expires_at", FromMillis(expires))
      .Encode()
      .value_or("{}");
}

Result<void> CheckRelaySession(Database& db, const TaskState& t, std::string_view session,
                               std::int64_t now) {
  Result<std::optional<StoredCase>> c = LoadCase(db, t.id);
  if (!c) return Fail(std::move(c.error()));
  if (!*c || (*c)->human.ticket_status != "claimed" ||
      !SameSecret(session, (*c)->relay_session_sha256) || (*c)->relay_session_expires_ms <= now) {
    return Fail(std::string(kRelayInvalid));
  }
  return {};
}

}  // namespace detail

Result<std::optional<HumanCase>> Store::Case(std::string_view task_id) {
  return Transact<std::optional<HumanCase>>(mu_, *db_, [&]() -> Result<std::optional<HumanCase>> {
    if (Result<detail::TaskState> t = detail::FindTask(*db_, task_id); !t) {
      return Fail(std::move(t.error()));
    }
    Result<std::optional<StoredCase>> c = LoadCase(*db_, task_id);
    if (!c) return Fail(std::move(c.error()));
    if (!*c) return std::optional<HumanCase>();
    return std::optional<HumanCase>((*c)->human);
  });
}

Result<std::vector<HumanCase>> Store::Cases() {
  return Transact<std::vector<HumanCase>>(mu_, *db_, [&]() -> Result<std::vector<HumanCase>> {
    Result<Statement> st =
        db_->Prepare("SELECT " + std::string(kCaseColumns) + std::string(kCaseFrom) +
                     " ORDER BY c.opened_ms, c.task_id");
    if (!st) return Fail(std::move(st.error()));
    return detail::Rows<HumanCase>(
        *st, [](const Statement& row) -> Result<HumanCase> { return ReadCase(row).human; });
  });
}

Result<TicketClaim> Store::ClaimTicket(std::string_view task_id, std::string_view mode) {
  if (mode != "relay" && mode != "local_window") {
    return Fail(std::string(kHandoffModeInvalid), "the mode is relay or local_window");
  }
  return Transact<TicketClaim>(mu_, *db_, [&]() -> Result<TicketClaim> {
    Result<StoredCase> c = FindCase(*db_, task_id);
    if (!c) return Fail(std::move(c.error()));
    const std::int64_t now = ToMillis(settings_.now());
    Result<std::string> operator_id = detail::RandomId("operator-");
    if (!operator_id) return Fail(std::move(operator_id.error()));
    TicketClaim claim;
    if (mode == "relay") {
      Result<std::string> token = Secret();
      if (!token) return Fail(std::move(token.error()));
      claim.relay_token = std::move(*token);
    }
    const std::int64_t expires = ToMillis(c->human.ticket_expires);
    if (Result<void> r = Run(*db_,
                             "INSERT INTO operator_sessions (id, task_id, step_index, status,"
                             " created_ms, expires_ms) VALUES (?1, ?2, ?3, 'open', ?4, ?5)",
                             *operator_id, c->human.task_id, c->human.step_index, now, expires);
        !r) {
      return Fail(std::move(r.error()));
    }
    if (Result<void> r =
            Run(*db_,
                "UPDATE human_cases SET ticket_status = 'claimed', handoff_mode = ?1,"
                " operator_session_id = ?2, relay_token_sha256 = ?3, relay_session_sha256 = '',"
                " relay_session_expires_ms = 0, updated_ms = ?4 WHERE task_id = ?5",
                mode, *operator_id,
                claim.relay_token.empty() ? std::string() : platform::Sha256Hex(claim.relay_token),
                now, c->human.task_id);
        !r) {
      return Fail(std::move(r.error()));
    }
    Result<StoredCase> claimed = FindCase(*db_, task_id);
    if (!claimed) return Fail(std::move(claimed.error()));
    claim.human = std::move(claimed->human);
    return claim;
  });
}

Result<HumanCase> Store::OpenTicket(std::string_view task_id) {
  return Transact<HumanCase>(mu_, *db_, [&]() -> Result<HumanCase> {
    Result<StoredCase> c = FindCase(*db_, task_id);
    if (!c) return Fail(std::move(c.error()));
    if (Result<void> r = Run(*db_,
                             "UPDATE human_cases SET ticket_status = 'open', handoff_mode = '',"
                             " operator_session_id = '', relay_token_sha256 = '',"
                             " relay_session_sha256 = '', relay_session_expires_ms = 0,"
                             " updated_ms = ?1 WHERE task_id = ?2",
                             ToMillis(settings_.now()), c->human.task_id);
        !r) {
      return Fail(std::move(r.error()));
    }
    Result<StoredCase> opened = FindCase(*db_, task_id);
    if (!opened) return Fail(std::move(opened.error()));
    return std::move(opened->human);
  });
}

Result<HumanCase> Store::Assert(std::string_view task_id, std::optional<std::int64_t> step) {
  return Transact<HumanCase>(mu_, *db_, [&]() -> Result<HumanCase> {
    Result<StoredCase> c = FindCase(*db_, task_id);
    if (!c) return Fail(std::move(c.error()));
    Result<std::string> assertion = detail::RandomId("assertion-");
    if (!assertion) return Fail(std::move(assertion.error()));
    if (Result<void> r = Run(*db_,
                             "UPDATE human_cases SET status = 'awaiting_assertion',"
                             " assertion_id = ?1, step_index = ?2, updated_ms = ?3"
                             " WHERE task_id = ?4",
                             *assertion, step.value_or(c->human.step_index),
                             ToMillis(settings_.now()), c->human.task_id);
        !r) {
      return Fail(std::move(r.error()));
    }
    Result<StoredCase> asserted = FindCase(*db_, task_id);
    if (!asserted) return Fail(std::move(asserted.error()));
    return std::move(asserted->human);
  });
}

Result<void> Store::Resume(std::string_view task_id) {
  Result<std::monostate> resumed =
      Transact<std::monostate>(mu_, *db_, [&]() -> Result<std::monostate> {
        Result<detail::TaskState> t = detail::FindTask(*db_, task_id);
        if (!t) return Fail(std::move(t.error()));
        Result<StoredCase> c = FindCase(*db_, task_id);
        if (!c) return Fail(std::move(c.error()));
        const std::int64_t now = ToMillis(settings_.now());
        const std::int64_t next = t->step_index + 1;
        const bool done = next >= t->step_count;
        if (Result<void> r = Run(*db_, "DELETE FROM human_cases WHERE task_id = ?1", t->id); !r) {
          return Fail(std::move(r.error()));
        }
        if (Result<void> r = Run(*db_,
                                 "UPDATE tasks SET step_index = ?1, error_code = '',"
                                 " status = ?2, updated_ms = ?3 WHERE id = ?4",
                                 std::min(next, t->step_count),
                                 done ? std::string(detail::kCompleted) : t->status, now, t->id);
            !r) {
          return Fail(std::move(r.error()));
        }
        if (done && !t->lease_id.empty()) {
          if (Result<void> r = Run(*db_,
                                   "UPDATE leases SET ended_ms = ?1, end_reason = 'completed'"
                                   " WHERE id = ?2 AND ended_ms IS NULL",
                                   now, t->lease_id);
              !r) {
            return Fail(std::move(r.error()));
          }
        }
        return std::monostate{};
      });
  if (!resumed) return Fail(std::move(resumed.error()));
  return {};
}

}  // namespace vantorra::devplane
