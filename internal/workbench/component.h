// The records the workbench shows about its four components (itself, the runner, the browser
// bridge and the runner's relay), and the two interfaces the component manager drives.
//
//   Component c = runnerComponent();            // the fixed name, connection and capabilities
//   c.State = kStateReady;
//   Result<std::string> body = json::Canonical(status);   // what the status page reads
//
// Records are plain values; the interfaces' implementations say which threads may call them.
// Everything in the workbench package is linked as the CMake target `vantorra_workbench`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::workbench {

namespace json = platform::json;
using platform::Context;
using platform::Error;
using platform::Result;
using platform::Time;

// Component states.
inline constexpr std::string_view kStateStopped = "stopped";
inline constexpr std::string_view kStateStarting = "starting";
inline constexpr std::string_view kStateReady = "ready";
inline constexpr std::string_view kStateDegraded = "degraded";
inline constexpr std::string_view kStateFailed = "failed";

// The protocol text of every component.
inline constexpr std::string_view kProtocol = "workbench.v2";
// The workbench component's version before the GUI snapshot stamps the release version.
inline constexpr std::string_view kWorkbenchComponentVersion = "0.3.0";
inline constexpr std::string_view kUnknownVersion = "unknown";

// One component as the page shows it.
struct Component {
  std::string Name{};
  std::string Version{};
  std::string Protocol = std::string(kProtocol);
  std::string State{};
  json::List<std::string> Capabilities{};  // left out when empty
  std::string Connection{};
  Time LastSeen{};  // always written: the zero time (year 1) when never seen
  std::string ErrorCode{};

  friend bool operator==(const Component&, const Component&) = default;
};
constexpr auto jsonFields(json::Tag<Component>) {
  using json::Field;
  using json::kOmit;
  using R = Component;
  return json::Fields(Field{"name", &R::Name}, Field{"version", &R::Version},
                      Field{"protocol", &R::Protocol}, Field{"state", &R::State},
                      Field{"capabilities", &R::Capabilities, kOmit},
                      Field{"connection", &R::Connection}, Field{"last_seen", &R::LastSeen},
                      Field{"error_code", &R::ErrorCode, kOmit});
}

// The fixed parts of each component: name, version placeholder, connection, and for the runner
// its capability list. State, times and error codes are left empty.
Component workbenchComponent();  // "workbench", "0.3.0", "local"
Component runnerComponent();     // "runner", "unknown", "child-process/outbound", 5 capabilities
Component bridgeComponent();     // "halyra-bridge", "unknown", "loopback-only"
Component relayComponent();      // "relay", "unknown", "child-of-runner"

// The runner's fixed capability list.
std::vector<std::string> runnerCapabilities();
// The relay's capability when its probe succeeded.
inline constexpr std::string_view kHumanTakeover = "human_takeover";

// A store account of the bridge, as the workbench lists it.
struct Account {
  std::string ID{};        // the bridge's account id in decimal
  std::string Alias{};     // runner::AccountLabel of store name and name
  std::string Platform{};  // copied from the bridge
  std::string Region{};    // copied from the bridge
  std::string Status{};    // "ready" when launchable, else "unavailable"

  friend bool operator==(const Account&, const Account&) = default;
};
constexpr auto jsonFields(json::Tag<Account>) {
  using json::Field;
  using json::kOmit;
  using R = Account;
  return json::Fields(Field{"id", &R::ID}, Field{"alias", &R::Alias, kOmit},
                      Field{"platform", &R::Platform, kOmit}, Field{"region", &R::Region, kOmit},
                      Field{"status", &R::Status, kOmit});
}

// A browser session of the bridge, as the workbench lists it.
struct Session {
  std::string ID{};         // the bridge's session id
  std::string AccountID{};  // decimal
  std::string State{};      // the bridge's session status

  friend bool operator==(const Session&, const Session&) = default;
};
constexpr auto jsonFields(json::Tag<Session>) {
  using json::Field;
  using R = Session;
  return json::Fields(Field{"id", &R::ID}, Field{"account_id", &R::AccountID},
                      Field{"state", &R::State});
}

// Everything the manager knows at one refresh.
struct Status {
  Component Workbench{};
  Component Runner{};
  Component HalyraBridge{};
  Component Relay{};
  json::List<Account> Accounts{};  // left out when empty
  json::List<Session> Sessions{};  // left out when empty

  friend bool operator==(const Status&, const Status&) = default;
};
constexpr auto jsonFields(json::Tag<Status>) {
  using json::Field;
  using json::kOmit;
  using R = Status;
  return json::Fields(Field{"workbench", &R::Workbench}, Field{"runner", &R::Runner},
                      Field{"halyra_bridge", &R::HalyraBridge}, Field{"relay", &R::Relay},
                      Field{"accounts", &R::Accounts, kOmit},
                      Field{"sessions", &R::Sessions, kOmit});
}

// Two outcomes as one: success when both succeeded, else the first failure, whose detail also
// names the second failure's code.
Result<void> joinResults(Result<void> first, Result<void> second);

// A component the manager starts, stops and asks about: the runner child process, or the relay
// probe (whose Start and Stop do nothing). Implementations are thread-safe.
class Process {
 public:
  virtual ~Process() = default;
  virtual Result<void> Start(const Context& ctx) = 0;
  // The component record. On failure the manager shows the component's fixed record as
  // "degraded" with its fallback code (componentStatus).
  virtual Result<Component> Status(const Context& ctx) = 0;
  virtual Result<void> Stop(const Context& ctx) = 0;
};

// What the manager reads from the browser bridge. Implementations are thread-safe; each call
// blocks on one bridge request.
class HalyraAdapter {
 public:
  virtual ~HalyraAdapter() = default;
  struct ManifestResult {
    std::vector<Account> Accounts{};
    std::string Version{};  // the bridge's client_version, "unknown" when empty
  };
  virtual Result<ManifestResult> Manifest(const Context& ctx) = 0;
  virtual Result<std::vector<Session>> Sessions(const Context& ctx) = 0;
};

}  // namespace vantorra::workbench
