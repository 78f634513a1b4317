/*
 * Turns tab steps into bridge calls. The BridgeClient methods build a path and share one helper,
 * while TabAllowed and ChooseTab decide purely from a list already read. SwitchTab and
 * CloseActiveTab join the two: read, decide, then post. No list is kept between calls, so a
 * decision rests on the latest reading, and a tab that vanishes before the post shows up as the
 * bridge's refusal.
 */
#include "internal/runner/tabs.h"

#include <utility>

#include "internal/operations/origin.h"
#include "internal/operations/tabs.h"
#include "internal/runner/paths.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

Result<TabList> TabCall(const Context& ctx, const Client& transport, std::string_view method,
                        const std::string& path) {
  TabList list;
  // The list is handed on only when the call succeeds, so callers don't see one left half filled
  // by a failure.
  if (Result<void> r = transport.Call(ctx, method, path, nullptr, &list); !r) {
    return Fail(std::move(r.error()));
  }
  return list;
}

}  // namespace

Result<TabList> BridgeClient::Tabs(const Context& ctx, std::string_view session_id) const {
  return TabCall(ctx, transport_, "GET", TabsPath(session_id));
}

Result<TabList> BridgeClient::ActivateTab(const Context& ctx, std::string_view session_id,
                                          std::string_view tab_id) const {
  return TabCall(ctx, transport_, "POST", TabActivatePath(session_id, tab_id));
}

Result<TabList> BridgeClient::CloseTab(const Context& ctx, std::string_view session_id,
                                       std::string_view tab_id) const {
  return TabCall(ctx, transport_, "POST", TabClosePath(session_id, tab_id));
}

bool TabAllowed(const Tab& tab, const TabScope& scope) {
  // The envelope may allow several origins, but the first test still ties the tab to the task's
  // own: a partner page at "/orders/123" passes the origin list and fails here.
  return operations::TabMatches(scope.TaskOrigin, tab.URL, scope.Path) &&
         operations::AllowedOrigin(tab.URL, scope.AllowedOrigins) &&
         scope.SessionBoundary.Check(tab.URL).has_value();
}

Result<TabChoice> ChooseTab(const TabList& tabs, const TabScope& scope) {
  // These pointers refer into `tabs`, which outlives the call; the returned choice copies the ID.
  std::vector<const Tab*> allowed;
  for (const Tab& tab : tabs.Tabs) {
    if (!TabAllowed(tab, scope)) continue;
    // Returns before candidates are counted, so an active allowed tab wins even when other allowed
    // tabs would make the choice ambiguous.
    if (tab.Active) return TabChoice{.What = TabChoice::Kind::kAlreadyActive, .TabID = tab.ID};
    allowed.push_back(&tab);
  }
  std::vector<const Tab*> opened;
  for (const Tab* tab : allowed) {
    // A tab without an opener is skipped first, so it cannot match an empty ActiveTabID.
    if (tab->Opener && *tab->Opener == tabs.ActiveTabID) opened.push_back(tab);
  }
  // With t2 opened by the active tab and t3 not, `opened` holds t2 alone and it is activated. If
  // neither was, both stay candidates and the result is "low_confidence".
  const std::vector<const Tab*>& candidates = opened.empty() ? allowed : opened;
  if (candidates.empty()) return TabChoice{.What = TabChoice::Kind::kNone, .TabID = {}};
  if (candidates.size() > 1) return Fail("low_confidence");
  return TabChoice{.What = TabChoice::Kind::kActivate, .TabID = candidates.front()->ID};
}

Result<TabList> SwitchTab(const Context& ctx, const BridgeClient& bridge,
                          std::string_view session_id, const TabScope& scope,
                          const TabSettings& settings) {
  // There is no limit on the number of readings; only a decision, an error or the end of ctx
  // leaves the loop.
  for (;;) {
    Result<TabList> tabs = bridge.Tabs(ctx, session_id);
    // A read cut short by the end of the step's context is the step running out of time.
    if (!tabs && ctx.Done()) return Fail("step_timeout", tabs.error().code());
    if (!tabs) return tabs;
    Result<TabChoice> choice = ChooseTab(*tabs, scope);
    if (!choice) return Fail(std::move(choice.error()));
    switch (choice->What) {
      case TabChoice::Kind::kAlreadyActive:
        return tabs;
      case TabChoice::Kind::kActivate:
        // An activation cut short by ctx keeps its own code, unlike a read.
        return bridge.ActivateTab(ctx, session_id, choice->TabID);
      case TabChoice::Kind::kNone:
        break;
    }
    if (!platform::pause(ctx, settings.reread_pause)) return Fail("step_timeout");
  }
}

Result<TabList> CloseActiveTab(const Context& ctx, const BridgeClient& bridge,
                               std::string_view session_id, const TabScope& scope) {
  Result<TabList> tabs = bridge.Tabs(ctx, session_id);
  if (!tabs) return tabs;
  for (const Tab& tab : tabs->Tabs) {
    // The first active tab decides: if it is not allowed, the step fails without looking at later
    // ones.
    if (!tab.Active) continue;
    if (!TabAllowed(tab, scope)) return Fail("assertion_failed", "active tab not allowed");
    return bridge.CloseTab(ctx, session_id, tab.ID);
  }
  return Fail("assertion_failed", "no active tab");
}

}  // namespace vantorra::runner
