// The browser bridge's tab records: every tab operation answers with a `TabList`.
#pragma once

#include <optional>
#include <string>

#include "internal/platform/json_binding.h"

namespace vantorra::runner {

namespace json = platform::json;

struct Tab {
  std::string ID{};
  std::string URL{};
  std::string Title{};
  bool Active = false;                  // the tab the bridge currently drives
  std::optional<std::string> Opener{};  // opener_id: the tab that opened it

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
  std::string ClosedTabID{};
  json::List<Tab> Tabs{};

  friend bool operator==(const TabList&, const TabList&) = default;
};

constexpr auto jsonFields(json::Tag<TabList>) {
  using json::Field, json::kOmit;
  using R = TabList;
  return json::Fields(Field{"active_tab_id", &R::ActiveTabID},
                      Field{"closed_tab_id", &R::ClosedTabID, kOmit}, Field{"tabs", &R::Tabs});
}

// A file to put into a page's file input: an absolute local path and its SHA-256.
struct UploadFile {
  std::string Path{};
  std::string SHA256{};

  friend bool operator==(const UploadFile&, const UploadFile&) = default;
};

constexpr auto jsonFields(json::Tag<UploadFile>) {
  using json::Field;
  return json::Fields(Field{"path", &UploadFile::Path}, Field{"sha256", &UploadFile::SHA256});
}

// What the page's file input received: the number of files and their hashes, in order.
struct UploadResult {
  std::int64_t Selected = 0;
  json::List<std::string> SHA256{};

  friend bool operator==(const UploadResult&, const UploadResult&) = default;
};

constexpr auto jsonFields(json::Tag<UploadResult>) {
  using json::Field;
  return json::Fields(Field{"selected", &UploadResult::Selected},
                      Field{"sha256", &UploadResult::SHA256});
}

}  // namespace vantorra::runner
