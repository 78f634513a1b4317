// Private to the relay's sources (relay.cpp, relay_drive.cpp, relay_server.cpp): the request
// and reply records and the small reply helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/operations/workflow_records.h"
#include "internal/platform/crypto.h"
#include "internal/platform/http_server.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::runner {

namespace json = platform::json;

// Zeroes every text inside `value` (members, elements, keys stay), for parse trees that held
// what a person typed.
inline void CleanseTexts(json::Value& value) {
  if (value.IsString()) {
    platform::Cleanse(value.AsString());
  } else if (value.IsArray()) {
    for (json::Value& item : value.AsArray())
      CleanseTexts(item);
  } else if (value.IsObject()) {
    for (auto& [key, member] : value.AsObject())
      CleanseTexts(member);
  }
}

// A request body: a JSON object whose members are all optional. What a person typed (`value`,
// and the keys of `events`) is zeroed when the body goes.
struct RelayBody {
  std::string Token{};               // /redeem: the one-time relay token
  std::int64_t Index = 0;            // /action: the chosen control
  std::string Value{};               // /action: the text of a type control
  json::List<json::Value> Events{};  // /input: the person's input events

  RelayBody() = default;
  RelayBody(RelayBody&&) = default;  // (reading resets a body by moving an empty one in)
  RelayBody& operator=(RelayBody&&) = default;
  RelayBody(const RelayBody&) = delete;
  RelayBody& operator=(const RelayBody&) = delete;
  ~RelayBody() {
    platform::Cleanse(Value);
    for (json::Value& event : Events)
      CleanseTexts(event);
  }
};
constexpr auto jsonFields(json::Tag<RelayBody>) {
  using json::Field;
  return json::Fields(Field{"token", &RelayBody::Token}, Field{"index", &RelayBody::Index},
                      Field{"value", &RelayBody::Value}, Field{"events", &RelayBody::Events});
}

namespace relay_detail {

// The control plane's reply to "redeem".
struct RedeemReply {
  std::string SessionID{};     // the bridge session the relay session is for
  std::string RelaySession{};  // the relay session token
  platform::Time ExpiresAt{};  // relay_session_expires_at
};
constexpr auto jsonFields(json::Tag<RedeemReply>) {
  using json::Field;
  return json::Fields(Field{"session_id", &RedeemReply::SessionID},
                      Field{"relay_session", &RedeemReply::RelaySession},
                      Field{"relay_session_expires_at", &RedeemReply::ExpiresAt});
}

// {"ok":true}
struct OkReply {
  bool OK = true;
};
constexpr auto jsonFields(json::Tag<OkReply>) {
  return json::Fields(json::Field{"ok", &OkReply::OK});
}

// The view in screencast mode.
struct ScreencastView {
  std::string Mode = "screencast";
  json::List<operations::Step> Controls = json::List<operations::Step>::Empty();
  std::string Reason{};
  platform::Time ExpiresAt{};
};
constexpr auto jsonFields(json::Tag<ScreencastView>) {
  using json::Field;
  return json::Fields(
      Field{"mode", &ScreencastView::Mode}, Field{"controls", &ScreencastView::Controls},
      Field{"reason", &ScreencastView::Reason}, Field{"expires_at", &ScreencastView::ExpiresAt});
}

// The view in controls mode: the page's picture and the controls of the current step.
struct ControlsView {
  std::string Screenshot{};  // the bridge's base64 PNG
  json::List<operations::Step> Controls = json::List<operations::Step>::Empty();
};
constexpr auto jsonFields(json::Tag<ControlsView>) {
  using json::Field;
  return json::Fields(Field{"screenshot", &ControlsView::Screenshot},
                      Field{"controls", &ControlsView::Controls});
}

// Ends a request with `status` and the plain-text `code` and a line feed.
inline void Refuse(platform::HttpResponder& res, int status, std::string_view code) {
  std::string body(code);
  body += '\n';
  (void)res.Send(status, "text/plain; charset=utf-8", body);
}

inline void NotFound(platform::HttpResponder& res) {
  Refuse(res, 404, "not_found");
}

// Sends `record` as its canonical JSON with status 200.
template <json::Record R>
void SendJson(platform::HttpResponder& res, const R& record) {
  Result<std::string> text = json::Canonical(record);
  if (!text) {
    Refuse(res, 500, "internal_error");
    return;
  }
  (void)res.Send(200, "application/json", *text);
}

}  // namespace relay_detail
}  // namespace vantorra::runner
