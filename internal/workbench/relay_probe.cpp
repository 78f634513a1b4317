/*
 * Decides what the workbench shows for the relay by making it prove that it holds the probe key of
 * the recorded runner child. Status takes a copy of that key from the runner, passes it to probe,
 * and turns the result into a component: no key gives "stopped", a probe error "degraded", a
 * version "ready". The probe sends a random challenge and compares the returned proof with one it
 * computes itself. The version is looked at only after the proof matches.
 */
#include "internal/workbench/relay_probe.h"

#include <utility>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/json_binding.h"
#include "internal/relayproof/relay_proof.h"

namespace vantorra::workbench {

namespace {

// The relay's answer to a probe.
struct ProbeReply {
  std::string Version{};
  std::string Proof{};
};
constexpr auto jsonFields(json::Tag<ProbeReply>) {
  using json::Field;
  return json::Fields(Field{"version", &ProbeReply::Version}, Field{"proof", &ProbeReply::Proof});
}

// Splits transport errors in two: these codes mean no answer was obtained, a cancelled or expired
// context included; probe treats other codes as an answer without proof.
bool unreachable(const Error& e) {
  const std::string& c = e.code();
  return c == "http_dial_failed" || c == "http_timeout" || c == "http_tls_failed" ||
         c == "http_failed" || c == platform::kContextCanceled ||
         c == platform::kContextDeadlineExceeded;
}

}  // namespace

RelayProbe::RelayProbe(const RunnerProcess& runner, std::string url)
    : Runner(runner), URL(std::move(url)) {}

Result<void> RelayProbe::Start(const Context&) {
  return {};
}
Result<void> RelayProbe::Stop(const Context&) {
  return {};
}

Result<Component> RelayProbe::Status(const Context& ctx) {
  Component c = relayComponent();
  c.State = std::string(kStateStopped);
  std::optional<std::string> key = Runner.relayProbeKey();
  if (!key) return c;
  Result<std::string> version = probe(ctx, *key);
  // Wipes this copy of the key before the result is looked at, so both outcomes are covered.
  platform::Cleanse(*key);
  if (!version) {
    c.State = std::string(kStateDegraded);
    c.ErrorCode = version.error().code();
    return c;
  }
  c.State = std::string(kStateReady);
  c.Version = std::move(*version);
  c.LastSeen = Time::Now();
  c.Capabilities.push_back(std::string(kHumanTakeover));
  return c;
}

Result<std::string> RelayProbe::probe(const Context& ctx, std::string_view key) const {
  Result<std::string> random = platform::RandomBytes(relayproof::kRelayChallengeBytes);
  if (!random) return platform::Fail("relay_status_unavailable");
  const std::string challenge = platform::HexEncode(*random);
  platform::HttpClientRequest request{
      .method = "GET",
      .url = URL + std::string(kRelayProbePath),
      .headers = {{std::string(kRelayChallengeHeader), challenge}},
  };
  Result<platform::HttpClientReply> reply =
      platform::HttpDo(ctx, request, HTTP, kMaxProbeReplyBytes);
  if (!reply) {
    if (reply.error() == "http_request_invalid") return platform::Fail("relay_status_unavailable");
    if (unreachable(reply.error())) return platform::Fail("relay_unreachable");
    // A redirect, a reply too large or cut short, or one that is not HTTP: someone answered
    // who cannot prove the key.
    return platform::Fail("relay_owner_unverified");
  }
  if (reply->status != 200) return platform::Fail("relay_owner_unverified");
  Result<ProbeReply> decoded = json::Read<ProbeReply>(reply->body);
  if (!decoded) return platform::Fail("relay_owner_unverified");
  // The proof covers the hex text as sent in the header, not the raw random bytes.
  const std::string expected = relayproof::RelayProof(key, challenge);
  if (!platform::ConstantTimeEqual(decoded->Proof, expected)) {
    return platform::Fail("relay_owner_unverified");
  }
  // An odd version does not undo the proof: 64 bytes are kept, 65 become "unknown", and the relay
  // is still "ready".
  if (decoded->Version.empty() || decoded->Version.size() > kMaxRelayVersionBytes) {
    return std::string(kUnknownVersion);
  }
  return std::move(decoded->Version);
}

}  // namespace vantorra::workbench
