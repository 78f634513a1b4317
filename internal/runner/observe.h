// Reading a page: one evaluation of a page program decoded into an `Observation`, with the
// hash of the page's screenshot and the digest of the program's summary.
//
//   StepOutcome seen = observeWithScript(ctx, engine.Bridge, session.ID, *program);
//   if (!seen.Outcome) return seen;           // the observation is kept with its error
//   Result<std::string> h = screenshotHash(ctx, engine.Bridge, session.ID);
//
// The step-level observation (which program, the snapshot cross-check, the envelope's limits)
// is Engine::observe. Both functions block on bridge requests on the calling thread; any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "internal/operations/observation.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/runner/bridge_client.h"

namespace vantorra::runner {

// What one step (or one observation) yields: the observation, kept also when the step failed
// (its decisions and locator notes go into the exception report), and the error.
struct StepOutcome {
  operations::Observation Observation{};
  Result<void> Outcome{};
};

// The Hash of the page's PNG screenshot ("GET /v1/sessions/{id}/screenshot"). Codes:
// "screenshot_invalid" (content type not exactly "image/png", data that is not standard base64
// or decodes to nothing), the bridge's.
Result<std::string> screenshotHash(const Context& ctx, const BridgeClient& bridge,
                                   std::string_view session_id);

// Evaluates `program` and decodes its value as an Observation (the page-read members only); on
// failure the observation is empty. Then the screenshot hash (a failure leaves it empty and is
// returned with the otherwise complete observation) and Digest = Hash(Summary).
StepOutcome observeWithScript(const Context& ctx, const BridgeClient& bridge,
                              std::string_view session_id, std::string_view program);

}  // namespace vantorra::runner
