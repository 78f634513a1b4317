// What the FakeBridge's sources share (fake_bridge.cpp with the model, launches and sessions;
// fake_bridge_page.cpp with the page and tab routes; fake_bridge_handoff.cpp with handoffs,
// recordings and streams): its common refusals and body readers. Private to internal/testing.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/testing/scripted_service.h"

namespace vantorra::testing::detail {

inline constexpr std::string_view kOkResult = R"({"result":{"ok":true}})";

inline Reply NotFound() {
  return Reply::Error(404, "not_found");
}
inline Reply InvalidRequest() {
  return Reply::Error(400, "invalid_request");
}

// The text member `key` of an object body; nullptr when absent or not text.
inline const std::string* TextMember(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v && v->IsString() ? &v->AsString() : nullptr;
}

// A whole decimal integer; nullopt for anything else.
inline std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

}  // namespace vantorra::testing::detail
