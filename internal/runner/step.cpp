// Step execution: one workflow step under the browser lock and the step's own time limit
// (Engine::executeStep): the routing of the special steps, the action table, and the settle loop
// that watches the page until the step's expectation holds; and the tab steps
// (Engine::executeTabStep).
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "internal/operations/constants.h"
#include "internal/operations/inspection.h"
#include "internal/operations/origin.h"
#include "internal/platform/url.h"
#include "internal/runner/engine.h"
#include "internal/runner/scripts.h"
#include "internal/runner/tabs.h"

namespace vantorra::runner {
namespace {

using operations::Observation;
using operations::Step;
using platform::Fail;

// Shared by the places that raise the code and those that compare against it. The settle loops
// read it as a reason to look again, so it steers control flow as well as reporting.
constexpr std::string_view kPolicyDenied = "policy_denied";

bool OneOf(std::string_view value, std::initializer_list<std::string_view> set) {
  for (std::string_view v : set) {
    if (v == value) return true;
  }
  return false;
}

// Whether the step runs in model mode (the model chooses its target and accepts its end).
bool ModelMode(const operations::Workflow& w, const Step& step) {
  // Under kTikTokOrdersV4BrCodex only clicks count: a "scroll" there goes through the ordinary
  // action table, while the same step under another version with "codex" reasoning is in model
  // mode.
  return w.Reasoning == "codex" &&
         (w.InspectionVersion != operations::kTikTokOrdersV4BrCodex || step.Action == "click");
}

// Whether observations of the step tolerate the "login_expired" challenge.
bool LoginTolerated(const operations::Workflow& w, const Step& step) {
  return step.Action == "verify" || step.Action == "type" ||
         (step.Action == "navigate" && operations::IsLoginBearingVersion(w.InspectionVersion));
}

// Whether `address` is the task's origin with exactly `path`.
bool SamePage(std::string_view address, std::string_view task_origin, std::string_view path) {
  // Both results are tested before either is dereferenced. The path must be equal, not a prefix:
  // for "/order" a page at "/order/list" does not count.
  Result<std::string> origin = operations::Origin(address);
  Result<platform::Url> url = platform::ParseUrl(address);
  return origin && url && *origin == task_origin && url->path == path;
}

// Whether the step's deadline (its own or the task's) has passed.
bool PastDeadline(const Context& ctx) {
  // Without a deadline the answer is false, so such a context never turns a failure into a
  // timeout.
  std::optional<platform::Clock::time_point> deadline = ctx.Deadline();
  return deadline && platform::Clock::now() >= *deadline;
}

// Keeps what was last seen of the page beside the error; failures built with only `.Outcome` carry
// an empty observation.
StepOutcome Failed(Observation seen, Error error) {
  return StepOutcome{.Observation = std::move(seen), .Outcome = std::unexpected(std::move(error))};
}

}  // namespace

StepOutcome Engine::executeStep(const Context& task_ctx, Assignment& assignment,
                                const Session& session, const Step& step) {
  // The hook replaces the whole step, so it runs without the browser lock and without the step's
  // time limit.
  if (Hooks.executeStep) return Hooks.executeStep(task_ctx, assignment, session, step);
  // Taken before the time limit starts, so waiting for another step to release the browser does
  // not use up this step's seconds.
  std::lock_guard browser(browserMu);
  auto [ctx, end_step] = platform::WithTimeout(task_ctx, std::chrono::seconds(step.Timeout));
  StepOutcome out = runStep(ctx, assignment, session, step);
  // A failure after the deadline is reported as a timeout, whatever call happened to fail first,
  // with the first code kept in the detail: "result_uncertain" becomes "step_timeout" with "after
  // result_uncertain". A success that arrives late stays a success.
  if (!out.Outcome && out.Outcome.error() != "step_timeout" && PastDeadline(ctx)) {
    out.Outcome = Fail("step_timeout", "after " + out.Outcome.error().code());
  }
  end_step();
  return out;
}

StepOutcome Engine::runStep(const Context& ctx, Assignment& a, const Session& session,
                            const Step& step) {
  const operations::Workflow& w = a.Workflow;
  // The special steps. The channel, video and report steps are refused by validation in this
  // build; the native login step fails closed with a code the task reports.
  if (step.Channel || step.VideoCollection || step.Report) {
    return {.Outcome = Fail(std::string(kPolicyDenied), "step kind not supported")};
  }
  // Decided ahead of the model test, as are the tab steps below, so these steps are not refused in
  // a workflow with "codex" reasoning.
  if (step.Collection) return collect(ctx, a, session, step);
  if (operations::IsNativeLoginStep(step)) {
    return {.Outcome = Fail("approval_required", "native login")};
  }
  if (step.Action == "switch_tab" || step.Action == "close_tab") {
    return executeTabStep(ctx, a, session, step);
  }
  if (ModelMode(w, step)) {
    // Both branches fail; AllowModel only chooses which code is reported.
    if (!a.Envelope.AllowModel) return {.Outcome = Fail(std::string(kPolicyDenied), "model")};
    return {.Outcome = Fail("low_confidence", "no model decisions in this build")};
  }

  const bool tolerated = LoginTolerated(w, step);
  StepOutcome seen;
  if (step.Action == "navigate") {
    const std::string url = a.Task.Origin + step.Path;
    // Checked before the browser is touched, so a refused address causes no request to the bridge.
    if (Result<void> ok = session.Boundary.Check(url); !ok) {
      return {.Outcome = Fail(std::string(kPolicyDenied), "navigation outside the boundary")};
    }
    if (Result<void> ok = preAction(ctx, /*allow_blank=*/true, a, session); !ok) {
      return {.Outcome = ok};
    }
    Result<ActionResult> sent = Bridge.Navigate(ctx, session.ID, url);
    if (!sent) {
      // For list-page versions a navigation error is not final, because the page may have arrived
      // all the same. It is observed once and accepted only at the exact origin and path;
      // otherwise the navigation's own error is reported. With the context already done there is
      // no time left to look.
      if (!operations::IsListPageVersion(w.InspectionVersion) || ctx.Done())
        return {.Outcome = Fail(sent.error())};
      StepOutcome landed = observe(ctx, tolerated, a, session, step.Locator);
      if (!landed.Outcome || !SamePage(landed.Observation.URL, a.Task.Origin, step.Path)) {
        return Failed(std::move(landed.Observation), sent.error());
      }
    }
    return settle(ctx, a, session, step, tolerated);
  }

  // For a click this is also the baseline that the second observation is compared with.
  seen = observe(ctx, tolerated, a, session, step.Locator);
  if (!seen.Outcome) return seen;

  if (step.Action == "click") {
    if (!seen.Observation.Found)
      return Failed(std::move(seen.Observation), Error("low_confidence", "element not found"));
    if (Result<void> ok = preAction(ctx, false, a, session); !ok)
      return Failed(std::move(seen.Observation), ok.error());
    // Looks again because the page may have changed while preAction ran. The selector and address
    // must be the same as before; the click then uses the reference from this newer observation,
    // not the older one.
    StepOutcome again = observe(ctx, tolerated, a, session, step.Locator);
    if (!again.Outcome) return again;
    const Observation& second = again.Observation;
    if (!second.Found || second.Selector != seen.Observation.Selector ||
        second.URL != seen.Observation.URL) {
      return Failed(std::move(again.Observation), Error("result_uncertain", "the element moved"));
    }
    // A snapshot reference names one element only when the match was not ambiguous.
    const bool by_ref = !second.Ref.empty() && !second.Ambiguous;
    // One of the two arguments is always empty. If two buttons share a name and the match reports
    // e3 as ambiguous, the click goes by selector instead.
    Result<ActionResult> clicked =
        Bridge.Click(ctx, session.ID, by_ref ? second.Ref : "", by_ref ? "" : second.Selector);
    // A failed call and a reply that is not OK are treated alike: the click may or may not have
    // taken effect, so it is not repeated.
    if (!clicked || !clicked->OK) {
      return Failed(std::move(again.Observation), Error("result_uncertain", "click"));
    }
    return settle(ctx, a, session, step, tolerated);
  }
  if (step.Action == "scroll") {
    if (Result<void> ok = preAction(ctx, false, a, session); !ok)
      return Failed(std::move(seen.Observation), ok.error());
    // Only the failure matters; the value the program returns is dropped.
    if (Result<json::Value> ok = Bridge.Evaluate(ctx, session.ID, kScrollProgram); !ok) {
      return Failed(std::move(seen.Observation), Error("result_uncertain", "scroll"));
    }
    return settle(ctx, a, session, step, tolerated);
  }
  if (step.Action == "type" || step.Action == "verify") {
    // The verification procedure types a one-use secret; without it nothing is typed.
    return Failed(std::move(seen.Observation), Error("approval_required", "verification"));
  }
  if (step.Action == "approval") {
    return Failed(std::move(seen.Observation), Error("approval_required", "approval step"));
  }
  if (step.Action == "close") {
    Result<void> closed = closeControlledSession(ctx, a, session, &seen.Observation);
    // The step's result is that of closing, while the observation was made before the session
    // closed.
    seen.Outcome = closed;
    return seen;
  }
  return settle(ctx, a, session, step, tolerated);
}

// Looks at the page until it fits the step, fails for good or runs out of time. Only some findings
// lead to another look; there is no limit on attempts, so the context's deadline is what ends a
// page that never settles.
StepOutcome Engine::settle(const Context& ctx, const Assignment& a, const Session& session,
                           const Step& step, bool tolerated) {
  const bool needs_element = OneOf(step.Action, {"wait", "assert", "verify"});
  const bool retries = step.Action == "wait" || step.Action == "navigate";
  const bool supported = operations::SupportedInspectionVersion(a.Workflow.InspectionVersion);
  // An empty return means the pause ran its course and the loop may continue; a value is the final
  // outcome to hand back.
  auto pause = [&](Observation seen) -> std::optional<StepOutcome> {
    if (!platform::pause(ctx, Settings.settle_pause)) {
      return Failed(std::move(seen), Error("step_timeout", "settling"));
    }
    return std::nullopt;
  };
  for (;;) {
    if (ctx.Done()) return {.Outcome = Fail("step_timeout", "settling")};
    StepOutcome seen = observe(ctx, tolerated, a, session, step.Locator);
    // Told apart from other errors because "wait" and "navigate" steps may pass through a refused
    // page on their way; other failures end the step at once.
    const bool denied = !seen.Outcome && seen.Outcome.error() == kPolicyDenied;
    if (!seen.Outcome && !denied) return seen;
    if (denied || (needs_element && !seen.Observation.Found)) {
      if (retries) {
        if (auto stop = pause(std::move(seen.Observation))) return *stop;
        continue;
      }
      if (denied) return seen;
      return Failed(std::move(seen.Observation), Error("assertion_failed", "element not found"));
    }
    const Observation& o = seen.Observation;
    if ((step.Action == "assert" || step.Action == "verify") && step.Expect != "visible" &&
        o.PageKind != step.Expect) {
      // An empty kind is taken as not known yet and looked at again, but a kind that is known and
      // different fails without waiting.
      if (step.Action == "assert" && supported && o.PageKind.empty()) {
        if (auto stop = pause(std::move(seen.Observation))) return *stop;
        continue;
      }
      return Failed(std::move(seen.Observation), Error("assertion_failed", "page kind"));
    }
    if (step.Action == "assert" && supported) {
      // The observation must agree with itself: a Count of 20 with 18 records read fails the
      // assertion.
      if (static_cast<std::int64_t>(o.Records.size()) != o.Count) {
        return Failed(std::move(seen.Observation), Error("assertion_failed", "record count"));
      }
      return confirmObservation(ctx, /*login_tolerated=*/false, a, session, step.Locator, o);
    }
    // Reached without an element check for "navigate", "click" and "scroll": their first
    // observation without an error ends the step, even if the locator found nothing.
    return seen;
  }
}

StepOutcome Engine::executeTabStep(const Context& ctx, const Assignment& a, const Session& session,
                                   const Step& step) {
  if (Result<void> ok = preAction(ctx, /*allow_blank=*/false, a, session); !ok) {
    return {.Outcome = ok};
  }
  const TabScope scope{.TaskOrigin = a.Task.Origin,
                       .AllowedOrigins = {a.Envelope.Origins.begin(), a.Envelope.Origins.end()},
                       .SessionBoundary = session.Boundary,
                       .Path = step.Path};
  // Anything but "close_tab" switches; runStep sends only the two tab actions here.
  Result<TabList> done = step.Action == "close_tab"
                             ? CloseActiveTab(ctx, Bridge, session.ID, scope)
                             : SwitchTab(ctx, Bridge, session.ID, scope,
                                         TabSettings{.reread_pause = Settings.tab_reread_pause});
  if (!done) return {.Outcome = Fail(std::move(done.error()))};
  // Right after the change the active page may still be outside the allowed boundary, so a policy
  // refusal leads to a pause and another look. Success or a different error returns at once.
  for (;;) {
    // The empty locator asks for no element, so only the state of the page decides.
    StepOutcome seen = observe(ctx, /*login_tolerated=*/false, a, session, operations::Locator{});
    if (seen.Outcome || seen.Outcome.error() != kPolicyDenied) return seen;
    if (!platform::pause(ctx, Settings.settle_pause)) {
      return Failed(std::move(seen.Observation), Error("step_timeout", "new tab outside"));
    }
  }
}

}  // namespace vantorra::runner
