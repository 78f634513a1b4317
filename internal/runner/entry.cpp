#include "internal/runner/entry.h"

#include <memory>
#include <utility>

#include "internal/platform/log.h"
#include "internal/platform/signals.h"
#include "internal/platform/version.h"
#include "internal/runner/config.h"
#include "internal/runner/flags.h"
#include "internal/runner/relay.h"
#include "internal/runner/relay_probe.h"

namespace vantorra::runner {
namespace {

using platform::LogLine;

// Starts the local relay (step 8): when it listens, logs "local relay listening at
// http://127.0.0.1:18766" (the bound address) and returns it, ready (relayReady true); when it
// cannot listen (another runner holds the port), logs "relay unavailable; another runner may
// already be using the port" and returns null: the runner goes on without it, relayReady stays
// false and heartbeats report the relay "offline".
std::unique_ptr<RelayServer> StartLocalRelay(Engine& engine, const EntryOptions& options) {
  Result<std::unique_ptr<RelayServer>> relay = startRelay(engine, options.relay);
  if (!relay) {
    LogLine("relay unavailable; another runner may already be using the port");
    return nullptr;
  }
  LogLine("local relay listening at http://", (*relay)->Address());
  return std::move(*relay);
}

// Fixture-worker mode. It replaces the work loop; it never returns to the ordinary start-up.
int RunFixtureWorker(const EntryOptions& options) {
  if (!options.fixture_worker_supported) {
    LogLine("fixture_worker_linux_required");
    return kExitFatal;
  }
  // The fixture worker (its client, the worker with its local executor for -fixture-repo, one
  // job with -fixture-once or a loop until the process context ends) is not in this build.
  LogLine("fixture worker is not available in this build");
  return kExitFatal;
}

// The work loop and the shut-down: steps after the Engine is built.
int Serve(Engine& engine, const Context& ctx, const EntryOptions& options) {
  std::unique_ptr<RelayServer> relay = StartLocalRelay(engine, options);
  LogLine("Runner ", platform::ReleaseVersion(), " started");
  while (!ctx.Done()) {
    Result<void> ran = engine.Run(ctx);
    if (!ran && !ctx.Done()) {
      // Only the code: an error's detail could quote a reply.
      LogLine("Runner waiting (", ran.error().code(),
              "); retrying in 10 seconds. Check Halyra, network and pairing configuration.");
    }
    (void)platform::pause(ctx, options.retry_wait);
  }
  if (relay) relay->Stop();
  return kExitOK;
}

}  // namespace

int RunnerMain(std::span<const std::string> args, EntryOptions options) {
  std::string default_bridge_config = options.default_bridge_config.empty()
                                          ? contract::DefaultBridgeConfigPath()
                                          : options.default_bridge_config;
  Result<Flags> flags = ParseFlags(args, default_bridge_config);
  if (!flags) {
    if (flags.error() == kFlagHelp) {
      *options.out << UsageText(default_bridge_config) << std::flush;
      return kExitOK;
    }
    *options.err << flags.error().detail() << '\n'
                 << UsageText(default_bridge_config) << std::flush;
    return kExitUsage;
  }
  if (flags->version) {
    *options.out << platform::ReleaseVersion() << '\n' << std::flush;
    return kExitOK;
  }

  PairingConfig pairing;
  if (Result<void> read = contract::ReadPrivateConfig(flags->config, pairing); !read) {
    LogLine(read.error().code());
    return kExitFatal;
  }
  if (!flags->fixture_repo.empty()) return RunFixtureWorker(options);
  if (flags->fixture_once) {
    LogLine("fixture-once requires fixture-repo");
    return kExitFatal;
  }

  Result<Client> bridge = NewBridgeClient(flags->bridge_config);
  if (!bridge) {
    LogLine(bridge.error().code());
    return kExitFatal;
  }
  Result<Client> control = NewClient(pairing.ControlPlane, pairing.Token, /*bridge=*/false);
  if (!control) {
    LogLine(control.error().code());
    return kExitFatal;
  }

  std::string relay_probe_key = TakeRelayProbeKey();
  Engine engine(ControlPlaneClient(std::move(*control)), BridgeClient(std::move(*bridge)),
                options.engine);
  engine.TrustedKey = pairing.WorkflowPublicKey;
  engine.CloudReasoner = CloudReasoner{.Control = engine.Control};
  engine.RelayProbeKey = std::move(relay_probe_key);
  if (!flags->secret_broker.empty()) {
    engine.Secrets = std::make_unique<Broker>(flags->secret_broker);
  }

  if (options.context) return Serve(engine, *options.context, options);
  Result<std::unique_ptr<platform::StopSignals>> signals = platform::StopSignals::Install();
  if (!signals) {
    LogLine(signals.error().code());
    return kExitFatal;
  }
  int status = Serve(engine, (*signals)->Ctx(), options);
  signals->reset();  // releases the signal handling
  return status;
}

}  // namespace vantorra::runner
