// The bridge's request bodies and reply builders, shared by the handler sources (server.cpp,
// routes.cpp, session_handlers.cpp, page_handlers.cpp). Private to internal/devbridge.
//
// The bodies here are the ones only this bridge reads; the launch, evaluate and upload requests
// and every reply the runner reads are the bridge contract's records (contract/), so both sides
// share one wire shape. Replies are JSON: a refusal is {"error": code} with an optional
// "detail" naming the internal cause, never page content.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/platform/error.h"
#include "internal/platform/json_binding.h"

namespace vantorra::devbridge {

namespace json = platform::json;
using platform::Result;

// A reply of the bridge: its status and JSON body.
struct HttpReply {
  int status = 200;
  std::string body{};
};

namespace detail {

// POST /v1/sessions/{s}/navigate.
struct NavigateBody {
  std::string URL{};
  bool NewTab = false;
};
constexpr auto jsonFields(json::Tag<NavigateBody>) {
  using json::Field;
  using R = NavigateBody;
  return json::Fields(Field{"url", &R::URL}, Field{"new_tab", &R::NewTab});
}

// POST /v1/sessions/{s}/click and /type.
struct ElementBody {
  std::string Ref{};
  std::string Selector{};
  std::string Text{};
  bool Clear = false;
};
constexpr auto jsonFields(json::Tag<ElementBody>) {
  using json::Field;
  using R = ElementBody;
  return json::Fields(Field{"ref", &R::Ref}, Field{"selector", &R::Selector},
                      Field{"text", &R::Text}, Field{"clear", &R::Clear});
}

// A request body read leniently; an empty body reads as {}.
template <class T>
Result<T> Decode(const std::string& body) {
  return json::Read<T>(body.empty() ? std::string_view("{}") : std::string_view(body));
}

// `items` as a list that is written [] when empty, never null.
json::List<std::string> ListOf(const std::vector<std::string>& items);

// `body` with `status`; an encoding failure becomes 500 internal_error.
HttpReply Encoded(int status, const Result<std::string>& body);
// {"error": code, "detail": detail}; no detail member when `detail` is empty.
HttpReply Refusal(int status, std::string_view code, std::string_view detail = {});
// {"result":{"ok":true}}.
HttpReply Ok();
// {"result":{"ok":false,"reason":reason}}: click and type answer so, not with an error, when
// the element cannot take the action.
HttpReply NotOk(std::string_view reason);
// The reply for a failed browser operation. Only the code of the failure travels (as the
// detail), never the browser's message, which may quote the page: 504 timeout when the
// operation ran out of time, 409 session_not_ready when the browser is gone, 404 tab_not_found,
// 400 invalid_request for a bad selector or a failed script, else 500 internal_error.
HttpReply Failure(const platform::Error& e);
// The contract's tab list of `tabs`; `closed` names a tab just closed ("" for none).
HttpReply TabReply(const std::vector<chromium::Tab>& tabs, std::string closed);

}  // namespace detail
}  // namespace vantorra::devbridge
