// The relay probe: asks the relay on 127.0.0.1:18766 to prove, with the HMAC of a fresh
// challenge, that it holds the probe key of the runner this workbench started, so that a relay
// of another program or of a runner started elsewhere never shows as ready.
//
//   RelayProbe relay(runner);                  // URL "http://127.0.0.1:18766", 2 s, no redirects
//   Result<Component> c = relay.Status(ctx);    // "stopped", "degraded" or "ready"
//
// Thread-safe: each Status makes its own request; the probe holds no lock of its own.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/http_client.h"
#include "internal/workbench/component.h"
#include "internal/workbench/runner_process.h"

namespace vantorra::workbench {

inline constexpr std::string_view kRelayURL = "http://127.0.0.1:18766";
// The path and header of the probe.
inline constexpr std::string_view kRelayProbePath = "/workbench/probe";
inline constexpr std::string_view kRelayChallengeHeader = "X-Workbench-Challenge";
// The most of a probe reply that is read.
inline constexpr std::size_t kMaxProbeReplyBytes = 4096;
// A longer version is shown as "unknown".
inline constexpr std::size_t kMaxRelayVersionBytes = 64;

class RelayProbe : public Process {
 public:
  // `runner` must outlive the probe.
  explicit RelayProbe(const RunnerProcess& runner, std::string url = std::string(kRelayURL));

  const RunnerProcess& Runner;
  const std::string URL;
  // The probe request's limit (2 s); redirects are never followed.
  platform::HttpClientOptions HTTP{.timeout = std::chrono::seconds(2)};

  // Do nothing: the relay is the runner's.
  Result<void> Start(const Context& ctx) override;
  Result<void> Stop(const Context& ctx) override;

  // "stopped" while the runner has no child; otherwise one probe: "ready" with the relay's
  // version, last_seen now and "human_takeover", or "degraded" with the probe's code. Never
  // fails.
  Result<Component> Status(const Context& ctx) override;

  // One challenge and its answer under `key`; the relay's version ("unknown" when empty or over
  // 64 bytes). Codes: "relay_status_unavailable" (no challenge or no request could be made),
  // "relay_unreachable" (nothing answered), "relay_owner_unverified" (an answer that is not a
  // 200 with the right proof, a redirect included).
  Result<std::string> probe(const Context& ctx, std::string_view key) const;
};

}  // namespace vantorra::workbench
