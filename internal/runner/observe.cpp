// Page observation: the page program's reading, cross-checked against the bridge's snapshot
// and held to the envelope (Engine::observe, Engine::confirmObservation), over the evaluation
// and screenshot reading of observe.h.
#include "internal/runner/observe.h"

#include <utility>

#include "contract/bridge_codes.h"
#include "internal/operations/digest.h"
#include "internal/operations/origin.h"
#include "internal/operations/programs.h"
#include "internal/platform/encoding.h"
#include "internal/runner/engine.h"
#include "internal/runner/snapshot.h"

namespace vantorra::runner {
namespace {

using operations::Observation;
using platform::Fail;

constexpr std::string_view kScreenshotInvalid = "screenshot_invalid";

// The snapshot's view of the step's locator.
struct SnapshotView {
  bool failed = false;
  SnapshotMatchResult match{};
};

SnapshotView MatchSnapshot(const Context& ctx, const BridgeClient& bridge,
                           std::string_view session_id, std::string_view version,
                           const operations::Locator& locator) {
  if (snapshotWildcard(version)) {
    Result<Snapshot> snapshot = bridge.Snapshot(ctx, session_id);
    return SnapshotView{.failed = !snapshot,
                        .match = matchSnapshotWithRoleWildcard(
                            snapshot ? snapshot->Text : std::string(), true, locator)};
  }
  Result<SnapshotMatchResult> match = bridge.SnapshotMatch(ctx, session_id, locator);
  if (!match) return SnapshotView{.failed = true};
  return SnapshotView{.match = std::move(*match)};
}

// The semantic programs' agreement with the snapshot: "low_confidence" when they disagree.
Result<void> SemanticAgreement(const Observation& seen, const SnapshotView& view) {
  const SnapshotMatchResult& m = view.match;
  if (seen.LocatorAmbiguous || m.Ambiguous) return Fail("low_confidence", "ambiguous");
  if (seen.Found && (view.failed || !seen.LocatorCandidate || *seen.LocatorCandidate != m.Index ||
                     (!m.Found && !m.CSS))) {
    return Fail("low_confidence", "program and snapshot disagree");
  }
  return {};
}

}  // namespace

Result<std::string> screenshotHash(const Context& ctx, const BridgeClient& bridge,
                                   std::string_view session_id) {
  Result<Screenshot> shot = bridge.Screenshot(ctx, session_id);
  if (!shot) return Fail(std::move(shot.error()));
  if (shot->ContentType != "image/png") {
    return Fail(std::string(kScreenshotInvalid), "content type");
  }
  Result<std::string> png = platform::Base64Decode(shot->DataBase64);
  if (!png || png->empty()) return Fail(std::string(kScreenshotInvalid), "data");
  return operations::Hash(*png);
}

StepOutcome observeWithScript(const Context& ctx, const BridgeClient& bridge,
                              std::string_view session_id, std::string_view program) {
  Result<json::Value> value = bridge.Evaluate(ctx, session_id, program);
  if (!value) return StepOutcome{.Outcome = Fail(std::move(value.error()))};
  StepOutcome out;
  if (Result<void> decoded = json::Bind(*value, out.Observation); !decoded) {
    return StepOutcome{.Outcome =
                           Fail("response_invalid", "observation: " + decoded.error().code())};
  }
  Result<std::string> hash = screenshotHash(ctx, bridge, session_id);
  if (hash) {
    out.Observation.ScreenshotHash = std::move(*hash);
  } else {
    out.Outcome = Fail(std::move(hash.error()));
  }
  out.Observation.Digest = operations::Hash(out.Observation.Summary);
  return out;
}

StepOutcome Engine::observe(const Context& ctx, bool login_tolerated, const Assignment& assignment,
                            const Session& session, const operations::Locator& locator) {
  if (Hooks.observe) return Hooks.observe(ctx, login_tolerated, assignment, session, locator);

  Session current;
  if (Result<void> ok = readSession(ctx, session, &current); !ok) return {.Outcome = ok};
  const std::string& version = assignment.Workflow.InspectionVersion;
  Result<operations::PageProgram> program = operations::ObservationProgram(version);
  if (!program) return {.Outcome = Fail("policy_denied", "inspection version")};
  Result<std::string> text = operations::BuildProgram(*program, locator);
  if (!text) return {.Outcome = Fail(std::move(text.error()))};

  const SnapshotView view = MatchSnapshot(ctx, Bridge, session.ID, version, locator);
  StepOutcome out = observeWithScript(ctx, Bridge, session.ID, *text);
  Observation& seen = out.Observation;
  if (view.failed || view.match.Ref.empty()) {
    if (!out.Outcome) return out;
    if (!view.failed && view.match.CSS) seen.LocatorFallback = "css";
  } else {
    seen.Ref = view.match.Ref;
    seen.Ambiguous = view.match.Ambiguous;
    if (!out.Outcome) return out;
  }

  if (snapshotWildcard(version)) {
    if (Result<void> ok = SemanticAgreement(seen, view); !ok) return {std::move(seen), ok};
  }
  const operations::Envelope& envelope = assignment.Envelope;
  if (!operations::AllowedOrigin(seen.URL, envelope.Origins) || !session.Boundary.Check(seen.URL)) {
    return {std::move(seen), Fail("policy_denied", "page outside the allowed origins")};
  }
  if (seen.Count > envelope.MaxRecords) {
    return {std::move(seen), Fail("policy_denied", "more rows than allowed")};
  }
  if (!seen.Challenge.empty() && !(login_tolerated && seen.Challenge == "login_expired")) {
    // A challenge is a code of the programs; anything else on the page is not taken as one.
    std::string challenge =
        contract::IsCodeText(seen.Challenge) ? seen.Challenge : "challenge_unknown";
    return {std::move(seen), Fail(std::move(challenge))};
  }
  return out;
}

StepOutcome Engine::confirmObservation(const Context& ctx, bool login_tolerated,
                                       const Assignment& assignment, const Session& session,
                                       const operations::Locator& locator,
                                       const Observation& previous) {
  StepOutcome again = observe(ctx, login_tolerated, assignment, session, locator);
  if (!again.Outcome) return again;
  const Observation& seen = again.Observation;
  if (seen.Digest != previous.Digest || seen.PageKind != previous.PageKind ||
      seen.Count != previous.Count || seen.Found != previous.Found) {
    again.Outcome = Fail("result_uncertain", "the page changed between two observations");
  }
  return again;
}

}  // namespace vantorra::runner
