// The runner's one long-lived state: the two service clients, the trusted workflow key, the
// optional secret provider and reasoners, the relay probe key, the four locks and what they
// guard. The entry builds one Engine and runs its acquire loop; every other part of the runner
// (task execution, steps, handoff, relay) works on the same Engine.
//
//   Engine engine(ControlPlaneClient(std::move(control)), BridgeClient(std::move(bridge)));
//   engine.TrustedKey = pairing.WorkflowPublicKey;
//   engine.CloudReasoner = CloudReasoner{.Control = engine.Control};
//   Result<void> r = engine.Run(ctx);  // returns only with an error or when ctx ends
//
// Locks: browserMu and handoffMu are outer locks (held across network calls); mu and egressMu
// are leaves (nothing else is taken while they are held). mu is held only for short copies,
// never across a network call; egressMu is held across an egress probe. Each guarded member
// names its lock. The task in progress (`active`) is reached only through publishActive,
// updateActive, activeSnapshot and clearActive, which take mu and nothing else. The public
// configuration members (Control through RelayProbeKey, Settings, Hooks) are set before Run
// starts and then only read.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/operations/collection.h"
#include "internal/operations/model.h"
#include "internal/operations/observation.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/control_plane_client.h"
#include "internal/runner/handoff.h"
#include "internal/runner/heartbeat.h"
#include "internal/runner/observe.h"
#include "internal/runner/reasoner.h"
#include "internal/runner/secrets.h"
#include "internal/runner/session.h"

namespace vantorra::runner {

using operations::Assignment;
using operations::RunnerRequest;
using operations::RuntimeEvidence;

// The task in progress, published in Engine::active for the relay and the handoff. Execute
// publishes it once the launched session passed its checks and clears it on every way out;
// Execute sets Human and keeps Assignment current, the handoff and relay own the rest. Read and
// written only through Engine's active accessors, under Engine::mu.
struct Live {
  operations::Assignment Assignment{};  // kept current as the step index advances
  runner::Session Session{};            // the browser session as launched
  bool Human = false;                   // the task waits for a person
  // The handoff members (handoff.cpp): the open handoff, absent when none; the ticket's mode it
  // was opened under; whether a recording runs for it; the highest recording sequence number
  // that existed before it began; and its stop operation, which cancels its event watcher and
  // never waits for it (the watcher itself may be the one ending the handoff).
  std::optional<runner::Handoff> Handoff{};
  std::string HandoffMode{};
  bool Recording = false;
  std::int64_t RecordingAfter = 0;
  platform::CancelFunc cancelWatcher{};  // run only outside mu
};

class Engine;

// Whether the envelope allows the login verification (and so the session may log in).
bool AllowsLogin(const operations::Envelope& envelope);

// How one task ended, for Run: the result, and whether a session launch was attempted (a task
// that ended before it was neither launched nor, mostly, reported).
struct TaskEnd {
  Result<void> Outcome{};
  bool Launched = false;
};

// The operations that the task procedure calls through and that tests replace: an empty member
// leaves the Engine's own operation in place. Set before Run starts, like the configuration.
struct EngineHooks {
  // Replaces executeTask in Run (the whole task).
  std::function<TaskEnd(const Context&, const Assignment&)> execute;
  // Replaces executeStep; may change the assignment's command (mirroring it into active).
  std::function<StepOutcome(const Context&, Assignment&, const Session&, const operations::Step&)>
      executeStep;
  // Replaces waitHuman.
  std::function<Result<void>(const Context&, std::string_view code, Assignment&, const Session&,
                             const operations::Step&)>
      waitHuman;
  // Replaces observe.
  std::function<StepOutcome(const Context&, bool login_tolerated, const Assignment&, const Session&,
                            const operations::Locator&)>
      observe;
};

// The Engine's timings; the defaults are the real values, tests shorten them.
struct EngineSettings {
  // How long an idle runner waits after an acquire without work.
  platform::Clock::duration idle_pause = std::chrono::seconds(3);
  // How long verifyEgress without force reuses the cached evidence after its check.
  platform::Clock::duration egress_reuse = std::chrono::seconds(10);
  // The wall clock the egress evidence, the envelope's expiry and session-closed records are
  // judged by.
  std::function<platform::Time()> now = [] { return platform::Time::Now(); };

  // A whole task, human waits included, from the start of Execute.
  platform::Clock::duration task_limit = std::chrono::seconds(900);
  // The launch of a task's browser session (its bridge request has the same limit).
  platform::Clock::duration launch_limit = std::chrono::seconds(90);
  // The lease heartbeat, while the session launches and afterwards.
  platform::Clock::duration lease_interval = std::chrono::seconds(10);
  // Waiting for the launched session to become active, and the pause between two reads.
  platform::Clock::duration active_wait = std::chrono::seconds(30);
  platform::Clock::duration active_poll = std::chrono::milliseconds(350);
  // The final close of a task's session, independent of the task's context.
  platform::Clock::duration close_limit = std::chrono::seconds(5);
  // The pause between two reads of the session list while a closed session disappears.
  platform::Clock::duration close_poll = std::chrono::milliseconds(150);
  // The pause before a step observes the page again while it settles.
  platform::Clock::duration settle_pause = std::chrono::milliseconds(350);
  // The pause before "switch_tab" reads the tab list again while no allowed tab exists.
  platform::Clock::duration tab_reread_pause = std::chrono::milliseconds(250);
  // The pause between two readings of a list page while it is collected.
  platform::Clock::duration collection_pause = std::chrono::milliseconds(150);
  // How long restoreListView may take to bring a list back to its first unfiltered page.
  platform::Clock::duration restore_limit = std::chrono::seconds(30);
  // The pause of the human wait before each heartbeat (the first one included).
  platform::Clock::duration human_poll = std::chrono::seconds(2);
};

// The locator and expectation a person's assertion is checked against: the failed step's own
// locator with no expectation, replaced by the locator and `expect` of the workflow's last
// "assert" step when it has one, and for a "verify" step by its postcondition and post_expect.
// Pure.
struct CheckTarget {
  operations::Locator Locator{};
  std::string Expect{};
};
CheckTarget ChooseCheckTarget(const operations::Workflow& workflow, const operations::Step& step);

class Engine {
 public:
  // The capability lists start empty, the relay is not ready, no task is active, and no hook is
  // set.
  Engine(ControlPlaneClient control, BridgeClient bridge, EngineSettings settings = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Members in the design's order.
  std::mutex egressMu;
  std::optional<RuntimeEvidence> runtimeEvidence;  // guarded by egressMu
  ControlPlaneClient Control;
  BridgeClient Bridge;     // its credentials are re-read from the credential file when needed
  std::string TrustedKey;  // the pairing file's workflow_public_key
  std::unique_ptr<SecretProvider> Secrets;  // only with -secret-broker
  std::optional<runner::CloudReasoner> CloudReasoner;
  std::unique_ptr<runner::Reasoner> Reasoner;  // the entry leaves it unset
  std::string RelayProbeKey;                   // 32 bytes, or empty
  // Held for a whole step, while a human's assertion is checked and while a relay view, input
  // or action drives the browser. Outer lock; taken after the relay's own lock.
  std::mutex browserMu;
  std::mutex handoffMu;                   // serialises beginning and ending a handoff; outer lock
  std::mutex mu;                          // leaf; guards active, capabilities and relayReady
  std::optional<Live> active;             // guarded by mu; use the active accessors below
  std::vector<std::string> capabilities;  // guarded by mu; of the last passed manifest check
  bool relayReady = false;                // guarded by mu

  EngineSettings Settings;
  EngineHooks Hooks;

  // The acquire loop, on the caller's thread: Sync, then acquire; a leased task is executed
  // (executeTask, or Hooks.execute) and the next acquire follows at once, except after a task
  // that failed before its launch, which is followed by a pause of Settings.idle_pause (so that
  // a task offered again and again cannot make the loop spin); without work, a pause of
  // Settings.idle_pause and Sync again. Logs one line when a task starts and one when it ends
  // (task id and result code). Returns the first error of Sync or of an acquire, a task's error
  // only when ctx has ended meanwhile, and otherwise ctx's error once ctx has ended (also when
  // it ended during a call).
  Result<void> Run(const Context& ctx);

  // One manifest check and one heartbeat. The heartbeat is sent even when the bridge fails the
  // check (as "degraded", with no accounts); the result is then the bridge's error:
  // "bridge_upgrade_required" for a disconnected bridge or one lacking capabilities, or the
  // error of the manifest read ("bridge_unavailable", ...). A failed heartbeat's error comes
  // first; ctx's error when it ended during the manifest read. Also called by the lease
  // heartbeat of a running task, from its own thread.
  Result<void> Sync(const Context& ctx);

  // Sends `doc`, and while the control plane refuses it with "runner_manifest_invalid", again
  // without one more inspection version (kInspectionStepDown order): at most six requests. Any
  // other refusal is returned at once; six refusals return "runner_manifest_invalid". Nothing
  // is remembered between calls.
  Result<void> syncHeartbeat(const Context& ctx, Heartbeat doc);

  // --- Task execution (task.cpp, launch.cpp, session_control.cpp) ---------------------------

  // Runs one leased task from start to end on the calling thread, under a task context of at
  // most Settings.task_limit: checks the signed workflow, its capabilities and its
  // authorisation, launches the task's browser session, keeps the lease alive, restores the
  // page of a resumed task, runs the steps from the task's step index on (executeStep), reports
  // every step, hands a failed step to a human (waitHuman), and always closes the session. The
  // failures before the launch (signature, validation, authorisation) are logged, not reported;
  // every later failure is reported as an exception before the task ends. Returns the error
  // that ended the task (the failed report's, the step's or the human wait's).
  Result<void> Execute(const Context& ctx, Assignment assignment);
  // Execute, telling also whether the launch was reached. Called by Run.
  TaskEnd executeTask(const Context& ctx, Assignment assignment);

  // Launches the assignment's session under a context of Settings.launch_limit, keeping the
  // lease alive meanwhile (launchWithLease every Settings.lease_interval). `dest` receives the
  // launched session.
  Result<void> launchSession(const Context& ctx, Session* dest, const Assignment& assignment);
  // The launch proper: "POST /v1/accounts/{account}/launch" with allow_login (whether "login" is
  // an allowed verification), require_verified_egress and the assignment's allowed-script list,
  // while a keeper thread sends the launch heartbeat every `interval`. A failed launch heartbeat
  // runs `cancel` (ending the launch) and gives "policy_denied"; the end of ctx gives ctx's
  // error; either wins over the launch call's own result, but a session the bridge launched is
  // put in `dest` in every case (for the caller's close). The keeper is joined before return.
  Result<void> launchWithLease(const Context& ctx, const platform::CancelFunc& cancel,
                               Session* dest, platform::Clock::duration interval,
                               const Assignment& assignment);
  // Reports a failed launch: "bridge_launch_failed" with the bridge's code for a refusal by the
  // bridge (once more as "bridge_unavailable" alone when the control plane refuses that report
  // with "invalid_json" or "exception_code_invalid"), "bridge_unavailable" for any other
  // failure. Returns the last report's result.
  Result<void> launchException(const Context& ctx, const Error& launch_error,
                               const Assignment& assignment);

  // Reads `expected` again from the bridge and checks it: "session_lost" when it cannot be read;
  // "policy_denied" unless it is the same session (id, account, boundary) and "active"; then,
  // unless `expected` is closing, the egress check without a forced probe (its error). `dest`
  // receives the session as read whenever the read succeeded. Task thread.
  Result<void> readSession(const Context& ctx, const Session& expected, Session* dest);

  // The guard before every action on a page, in this order: ctx ended ("step_timeout"); the
  // envelope expired ("policy_denied"); readSession; unless the session is closing, the egress
  // check with a forced probe; the task's pinned runtime evidence against the current one
  // ("policy_denied"); readSession again; the task heartbeat ("policy_denied" when it fails or
  // ctx ended meanwhile); the envelope again; the page's address: "about:blank" when
  // `allow_blank`, else an allowed origin that the boundary accepts ("policy_denied").
  Result<void> preAction(const Context& ctx, bool allow_blank, const Assignment& assignment,
                         const Session& session);

  // A "close" step: preAction, the bridge's close, then the session list read every
  // Settings.close_poll until the session is gone from it. Success fills `observation`'s Closed
  // with the session id, the time and "bridge.sessions.absent". "close_unconfirmed" when the
  // list cannot be read or is not plausible (missing, over 1000 entries, an id empty or over 128
  // bytes), when the close failed and the session is still listed, or when ctx ends first.
  Result<void> closeControlledSession(const Context& ctx, const Assignment& assignment,
                                      const Session& session, operations::Observation* observation);

  // One step of the task (Hooks.executeStep when set), holding browserMu throughout and limited
  // to the step's timeout_seconds. Routes the special steps (tab steps to executeTabStep,
  // collection steps to collect; the native login step fails with
  // "approval_required", channel, video and report steps with "policy_denied" until they are
  // built; model mode with "low_confidence" until model decisions are), runs the others by the
  // action table (navigate, wait, assert, click, scroll, type/verify and approval:
  // "approval_required", close: closeControlledSession) and settles. Any error after the step's
  // deadline (its own or the task's) becomes "step_timeout". The observation is returned with
  // the error.
  StepOutcome executeStep(const Context& ctx, Assignment& assignment, const Session& session,
                          const operations::Step& step);
  // --- Paged collection (collect.cpp) ----------------------------------------------------------

  // One reading of a list page by the step's collection program: readSession, the evaluation,
  // then "policy_denied" for a page outside the envelope's origins or the boundary, the page's
  // challenge as the error, and "collection_page_invalid" unless the reading is valid, found,
  // of the step's expected page kind, with 0 to max_page_records rows that are all records the
  // program could produce. An accepted reading carries its page digest in Page.Digest.
  Result<operations::CollectionObservation> collectionObservation(const Context& ctx,
                                                                  const Assignment& assignment,
                                                                  const Session& session,
                                                                  const operations::Step& step);
  // A collection step: page by page, two agreeing readings (Settings.collection_pause apart),
  // the totals and ids checked (list versions), the page reported ("page", the reply a
  // CollectionSummary), the marked next control clicked. Succeeds on a terminal page the control
  // plane counts complete, with the summary's record count and digest and no records. Codes:
  // "collection_limit_reached", "collection_page_changed", "collection_page_invalid", the control
  // plane's collection codes, "result_uncertain", "step_timeout", the errors of the readings,
  // the guard and the bridge.
  StepOutcome collect(const Context& ctx, const Assignment& assignment, const Session& session,
                      const operations::Step& step);
  // Brings a list page back to its unfiltered "all" view on page 1, within
  // Settings.restore_limit, clicking the workflow's own "all" tab at most once. Codes:
  // "policy_denied" (no usable tab step, or the workflow fails validation), "result_uncertain",
  // "collection_page_invalid" (an unreadable summary, or the time ran out, also while a request
  // or the guard was under way), observe's and the guard's otherwise.
  Result<void> restoreListView(const Context& ctx, const Assignment& assignment,
                               const Session& session);

  // A "switch_tab" or "close_tab" step: preAction, the tab operation (tabs.h), then the page
  // observed with an empty locator until it is inside the allowed origins ("step_timeout" when
  // ctx ends first).
  StepOutcome executeTabStep(const Context& ctx, const Assignment& assignment,
                             const Session& session, const operations::Step& step);
  // The wait for a human after a failed step (Hooks.waitHuman when set), on the task's thread,
  // holding no lock while it polls. Every Settings.human_poll (the first time too) it reports a
  // heartbeat and acts on the human state of the reply: a claimed ticket confirms the operator
  // session it names (not in "local_window" mode; a confirmed one means no handoff this cycle,
  // a refused or unreachable one a handoff at once) or calls beginHandoff with `code`; an open
  // ticket ends the handoff; an assertion for the task's step ends the handoff, reports
  // "command" for a goal task (its reply becomes the assignment's command) and is checked
  // (checkAssertion). A failed check reports the exception "assertion_failed" and the wait goes
  // on; a matched one is reported as "assert-resume". When that is refused, a fresh heartbeat
  // decides: back to a person or a new assertion for this step waits on, "running" at the next
  // step is success, anything else returns the refusal. Success means the step counts as done.
  // Returns ctx's error, a failed heartbeat's or "command" report's error, "assertion_stale" (an
  // assertion for another step or without an id) or the refused "assert-resume" error. Every
  // way out ends the handoff with resume, under a context that is never cancelled.
  Result<void> waitHuman(const Context& ctx, std::string_view code, Assignment& assignment,
                         const Session& session, const operations::Step& step);
  // Checks a person's assertion that the failed `step` is now done, holding browserMu, on the
  // launched session (its closing flag set for a "close" step). Dispatches like executeStep:
  // channel, native login, video and report steps fail (not built); a collection step
  // re-navigates to the nearest earlier "navigate" step (the guard first, about:blank not
  // allowed) and runs collect within the step's timeout_seconds; any other step is guarded,
  // observed for ChooseCheckTarget's locator without the login tolerance, confirmed for an
  // "assert" step of a supported inspection version (records must number its count), and a
  // matched "close" step closes the session within its timeout_seconds. The check matches when
  // it succeeded, found the element and the expectation is empty, "visible" or the page kind;
  // otherwise "assertion_failed" or the error met. The observation is returned with the result.
  StepOutcome checkAssertion(const Context& ctx, const Assignment& assignment,
                             const Session& session, const operations::Step& step);
  // Observes the page for `locator` (Hooks.observe when set): readSession; the program of the
  // workflow's inspection version ("policy_denied" for a version without one) with the locator
  // spliced in, evaluated (observeWithScript) beside the bridge's snapshot matched against the
  // locator (wildcard mode for the semantic versions), whose reference and ambiguity the
  // observation takes; for the semantic versions "low_confidence" when program and snapshot
  // disagree; then "policy_denied" for a page outside the envelope's origins or the boundary, or
  // more rows than the envelope's max_records; then the page's challenge as the error
  // ("login_expired" is tolerated when `login_tolerated`). From the evaluation on, the
  // observation is returned with any error.
  StepOutcome observe(const Context& ctx, bool login_tolerated, const Assignment& assignment,
                      const Session& session, const operations::Locator& locator);
  // observe again; "result_uncertain" when its digest, page kind, count or found differ from
  // `previous`. The new observation is returned.
  StepOutcome confirmObservation(const Context& ctx, bool login_tolerated,
                                 const Assignment& assignment, const Session& session,
                                 const operations::Locator& locator,
                                 const operations::Observation& previous);

  // --- Human handoff (handoff.cpp) ------------------------------------------------------------
  // Lock order: handoffMu, then mu; mu only for copies, never across a request. Task reports
  // made here never end the task: their errors are dropped.

  // The open handoff and its mode, copied under mu; absent (mode empty) when no task is active
  // or no handoff is open. Any thread (the relay's handlers, the watcher).
  LiveHandoff liveHandoff();

  // Hands the task's session to a person when the bridge has "handoff_v1", the ticket names a
  // handoff mode, no handoff is open and the ticket lasts at least one more whole second (the
  // time to live, at most kMaxHandoffSeconds); otherwise does nothing. Holding handoffMu: asks
  // the bridge for the handoff (a refusal, or a reply without one, leaves everything as it was
  // and reports nothing), publishes it in the live record with a stop operation for its
  // watcher (unless the task ended meanwhile), reports "handoff_started", and with
  // "recording_v1" notes the highest recorded sequence number and starts a recording
  // ("recording_started" once started). With "events_v1" starts watchHandoffEvents on a
  // thread of the Engine's under a child of ctx. Called by the human wait on the task's thread
  // on every polling cycle in which the ticket is claimed.
  void beginHandoff(const Context& ctx, std::string_view code, const Assignment& assignment,
                    const Session& session, const operations::Step& step,
                    const operations::HumanState& human);

  // Closes the open handoff, if any (else does nothing): holding handoffMu for the whole
  // operation, empties the handoff members of the live record under mu and, after mu, runs the
  // stop operation (which cancels the watcher without waiting for it). Then, when a recording
  // ran: stops it, reads what it recorded, reports "recording_stopped" with the number of
  // events read (also after a failed read) and, when the read succeeded with at least one
  // event, the "recording-candidate". With `resume`, takes the session back from the bridge;
  // a refusal for any reason but the cancellation of ctx makes the closing event
  // "handoff_expired". Reports the closing event with the handoff id. Called by the human wait,
  // its way out, and (on a thread of the Engine's) by the watcher. Concurrent calls close the
  // handoff once: the later ones find none open.
  void endHandoff(const Context& ctx, bool resume, std::string_view closing_event,
                  const Assignment& assignment, const Session& session);

  // Follows the session's bridge events while the handoff `handoff_id` is open, on the calling
  // thread, until ctx ends, the stream ends (the client's 20 s at the latest; it is not opened
  // again) or it fails. Until the person has taken control, only an "owner_changed" to "human"
  // for this handoff counts; afterwards "focus_failed" and "navigation_blocked" are reported,
  // and an "owner_changed" to "agent" or a "handoff_expired" ends the watch, starting, when
  // liveHandoff still shows this handoff, an endHandoff without resume and with
  // "handoff_expired" on a thread of the Engine's, under a context that is never cancelled.
  // Every other event is ignored.
  void watchHandoffEvents(const Context& ctx, const std::string& handoff_id,
                          const Assignment& assignment, const Session& session);

  // Passes a person's input from the relay to the bridge ("POST .../input" with the open
  // handoff's id and the events unchanged). "session_human_owned" unless the open handoff's
  // mode is "relay"; "input_invalid" for no events or more than kMaxRelayInputEvents, an event
  // that is not an object, a `type` that is missing, not text or not one of "mouseMoved",
  // "mousePressed", "mouseReleased", "mouseWheel", "keyDown", "keyUp", "insertText", or a `text`
  // that is not text or longer than kMaxRelayInputText bytes; else the bridge's error. Any
  // thread (the relay's handlers).
  Result<void> relayInput(const Context& ctx, const std::vector<json::Value>& events,
                          const Session& session);

  // The handoff's own threads (watchers and the endHandoff they start) still running.
  std::size_t handoffTasksRunning() const { return handoffTasks_.Running(); }

  // Called by the relay: true when it starts listening, false when it stops serving.
  void SetRelayReady(bool ready);

  // The task in progress. Each accessor takes mu for a short copy or change and blocks on
  // nothing else; none runs a cancel operation, so a cancel that itself reads or changes the
  // live record never waits on mu. Safe from any thread.

  // Publishes `live` as the task in progress. Called by Execute on the task's thread once the
  // launched session passed its checks. Returns the cancel operation of a record it replaced
  // (empty when none was active), for the caller to run after the call.
  [[nodiscard]] platform::CancelFunc publishActive(Live live);

  // Applies `change` to the live record under mu; false, without calling it, when no task is
  // active. `change` must be quick and must not block, take a lock or call back into the
  // Engine. Called by Execute (the current assignment, Human), the lease heartbeat, the handoff
  // and the relay.
  template <std::invocable<Live&> Change>
  bool updateActive(Change&& change) {
    std::lock_guard lock(mu);
    if (!active) return false;
    std::forward<Change>(change)(*active);
    return true;
  }

  // A copy of the live record taken under mu; nullopt when idle. Called by the relay, the
  // handoff and the lease heartbeat.
  std::optional<Live> activeSnapshot();

  // Ends the task in progress: empties active under mu and returns the cancel operation that
  // must now run (the handoff event watcher's; empty when there is none), which the caller runs
  // after the call, outside mu. Called by Execute on every way out of a launched task.
  [[nodiscard]] platform::CancelFunc clearActive();

  // Whether the last manifest check passed and listed `capability`. Takes mu.
  bool bridgeHas(std::string_view capability);

  // Proves that `session` still leaves the machine through its expected exit address, caching
  // the proof as runtimeEvidence. Called by readSession without force and by preAction with
  // force, on the task's thread. Holds egressMu for the whole operation, the bridge probe
  // included ("GET /v1/sessions/{id}/egress", asked once more after "egress_probe_timeout" while
  // ctx lives). Without force, a cached evidence of this session and boundary that is valid now
  // and was checked less than Settings.egress_reuse ago is reused without a probe. The cache is
  // emptied before every probe and refilled only by an accepted proof. Returns
  // "egress_verification_failed" (a boundary without verified egress, a failed probe, a proof
  // for another session, profile, machine or expected address, or evidence that is not valid).
  Result<void> verifyEgress(const Context& ctx, bool force, const Session& session);

  // A copy of the cached egress evidence, taken under egressMu (so it waits while a probe is in
  // flight); nullopt when there is none. Any thread.
  std::optional<RuntimeEvidence> runtimeSnapshot();

  // Checks the workflow's min_bridge_capabilities against a fresh manifest (one bridge GET,
  // none when the list is empty). Returns "bridge_upgrade_required" when the manifest cannot be
  // read or lacks any of them (exact text comparison).
  Result<void> ensureWorkflowCapabilities(const Context& ctx, const operations::Workflow& workflow);

  // The task report "POST /api/runner/v1/tasks/{task}/{kind}": a copy of `request` with the
  // task's lease id, the co-drive command's id and (unless the request has one) idempotency
  // key, and the cached egress evidence (copied under egressMu; absent when there is none).
  // Fills `reply` from the answer when given. Codes of Client::Call.
  Result<void> report(const Context& ctx, const Assignment& assignment, std::string_view kind,
                      const RunnerRequest& request);
  template <json::Record Rep>
  Result<void> report(const Context& ctx, const Assignment& assignment, std::string_view kind,
                      const RunnerRequest& request, Rep* reply) {
    return Control.Report(ctx, assignment.Task.ID, kind, reportBody(assignment, request), reply);
  }

 private:
  StepOutcome runStep(const Context& ctx, Assignment& assignment, const Session& session,
                      const operations::Step& step);
  // The settle loop: observes until the step's expectation holds (see executeStep).
  StepOutcome settle(const Context& ctx, const Assignment& assignment, const Session& session,
                     const operations::Step& step, bool login_tolerated);
  RunnerRequest reportBody(const Assignment& assignment, const RunnerRequest& request);
  // Reports `event` ("handoff-event") with `code`, dropping the report's error.
  void reportHandoffEvent(const Context& ctx, const Assignment& assignment, std::string_view event,
                          std::string code);

  // Declared last, so destroyed first: its destructor stops and joins the handoff's threads
  // while everything they use still exists.
  HandoffTasks handoffTasks_;
};

}  // namespace vantorra::runner
