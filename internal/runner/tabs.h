// Which browser tab a tab step ("switch_tab", "close_tab") uses, and the two bridge exchanges
// that carry such a step out. The whole step (its pre-action guard before and its observation
// after) belongs to step execution; these are its tab parts.
//
//   TabScope scope{.TaskOrigin = task.Origin, .AllowedOrigins = envelope.Origins,
//                  .SessionBoundary = session.Boundary, .Path = step.Path};
//   Result<TabList> after = SwitchTab(ctx, engine.Bridge, session.ID, scope);
//   // "low_confidence", "step_timeout", or the bridge's code
//
// ChooseTab and TabAllowed are pure; SwitchTab and CloseActiveTab block on bridge calls (and
// the re-read pause) on the calling thread, the step's. Any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "contract/tabs.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/session.h"

namespace vantorra::runner {

// What a tab step may use: tabs at the task's origin whose path starts with the step's tab path
// (operations::TabMatches), whose origin the envelope allows and whose address the session's
// boundary accepts.
struct TabScope {
  std::string TaskOrigin{};                   // the task's origin
  std::vector<std::string> AllowedOrigins{};  // the envelope's allowed_origins
  Boundary SessionBoundary{};                 // the session's boundary
  std::string Path{};                         // the step's tab path
};

// Whether `tab` is allowed by `scope` (all three conditions above).
bool TabAllowed(const Tab& tab, const TabScope& scope);

// The decision of one reading of the tab list for "switch_tab".
struct TabChoice {
  enum class Kind {
    kAlreadyActive,  // an allowed tab is already the active one: nothing to do
    kActivate,       // activate TabID
    kNone,           // no allowed tab yet: read the list again after a pause
  };
  Kind What = Kind::kNone;
  std::string TabID{};  // for kActivate

  friend bool operator==(const TabChoice&, const TabChoice&) = default;
};

// Walks the tabs in list order, keeping the allowed ones. An allowed tab marked active decides
// kAlreadyActive. Otherwise the candidates are the allowed tabs whose opener is the list's
// active tab when there is at least one, else all allowed tabs: one candidate is activated,
// none is kNone, several are "low_confidence".
Result<TabChoice> ChooseTab(const TabList& tabs, const TabScope& scope);

// The timings of SwitchTab; the default is the real value, tests shorten it.
struct TabSettings {
  // The pause before the tab list is read again while no allowed tab exists.
  platform::Clock::duration reread_pause = std::chrono::milliseconds(250);
};

// "switch_tab": reads the tab list (BridgeClient::Tabs) and decides with ChooseTab until decided; a
// kNone decision pauses Settings.reread_pause and reads again. Returns the list the decision was
// made on (kAlreadyActive, no activation) or the bridge's answer to ActivateTab. Codes:
// "low_confidence", "step_timeout" (ctx ended during a pause or a read of the list), the errors
// of Tabs and ActivateTab unchanged.
Result<TabList> SwitchTab(const Context& ctx, const BridgeClient& bridge,
                          std::string_view session_id, const TabScope& scope,
                          const TabSettings& settings = {});

// "close_tab": reads the tab list and closes its first tab marked active when that tab is
// allowed. Codes: "assertion_failed" (no active tab, or it is not allowed), the errors of Tabs
// and CloseTab unchanged (the bridge's "last_tab", "tab_not_found", "tab_download_active",
// "tab_close_timeout", ...).
Result<TabList> CloseActiveTab(const Context& ctx, const BridgeClient& bridge,
                               std::string_view session_id, const TabScope& scope);

}  // namespace vantorra::runner
