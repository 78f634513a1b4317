// The bridge's tab records: "GET /v1/sessions/{id}/tabs" and every tab operation
// (".../tabs/{tab}/activate", ".../tabs/{tab}/close") answer with a `TabList`.
//
//   contract::TabList list = ...;                  // the bridge writes, the runner reads
//   for (const contract::Tab& t : list.Tabs) if (t.Active) ...
//
// Plain values.
#pragma once

#include <optional>
#include <string>

#include "internal/platform/json_binding.h"

namespace vantorra::contract {

namespace json = platform::json;

struct Tab {
  std::string ID{};
  std::string URL{};
  std::string Title{};
  bool Active = false;                  // the tab the bridge currently drives
  std::optional<std::string> Opener{};  // opener_id: the tab that opened it; absent when none

  friend bool operator==(const Tab&, const Tab&) = default;
};

constexpr auto jsonFields(json::Tag<Tab>) {
  using json::Field, json::kOmit;
  using R = Tab;
  return json::Fields(Field{"id", &R::ID}, Field{"url", &R::URL}, Field{"title", &R::Title},
                      Field{"active", &R::Active}, Field{"opener_id", &R::Opener, kOmit});
}

struct TabList {
  std::string ActiveTabID{};
  std::string ClosedTabID{};  // left out when empty
  json::List<Tab> Tabs{};

  friend bool operator==(const TabList&, const TabList&) = default;
};

constexpr auto jsonFields(json::Tag<TabList>) {
  using json::Field, json::kOmit;
  using R = TabList;
  return json::Fields(Field{"active_tab_id", &R::ActiveTabID},
                      Field{"closed_tab_id", &R::ClosedTabID, kOmit}, Field{"tabs", &R::Tabs});
}

}  // namespace vantorra::contract
