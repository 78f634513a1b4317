#include "internal/devbridge/requests.h"

#include <optional>
#include <utility>

#include "contract/tabs.h"
#include "internal/platform/context.h"

namespace vantorra::devbridge::detail {

json::List<std::string> ListOf(const std::vector<std::string>& items) {
  json::List<std::string> out = json::List<std::string>::Empty();
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

HttpReply Encoded(int status, const Result<std::string>& body) {
  if (!body) return HttpReply{500, R"({"error":"internal_error"})"};
  return HttpReply{status, *body};
}

HttpReply Refusal(int status, std::string_view code, std::string_view detail) {
  json::OrderedObject o;
  o.Add("error", std::string(code));
  if (!detail.empty()) o.Add("detail", std::string(detail));
  return Encoded(status, o.Encode());
}

HttpReply Ok() {
  return HttpReply{200, R"({"result":{"ok":true}})"};
}

HttpReply NotOk(std::string_view reason) {
  json::OrderedObject o;
  o.Add("result",
        json::Value(json::Object{{"ok", json::Value(false)}, {"reason", json::Value(reason)}}));
  return Encoded(200, o.Encode());
}

HttpReply Failure(const platform::Error& e) {
  if (e == platform::kContextDeadlineExceeded || e == platform::kContextCanceled) {
    return Refusal(504, "timeout");
  }
  if (e == chromium::kBrowserClosed) return Refusal(409, "session_not_ready", e.code());
  if (e == chromium::kTabNotFound) return Refusal(404, "tab_not_found");
  if (e == chromium::kSelectorInvalid || e == chromium::kScriptFailed) {
    return Refusal(400, "invalid_request", e.code());
  }
  return Refusal(500, "internal_error", e.code());
}

HttpReply TabReply(const std::vector<chromium::Tab>& tabs, std::string closed) {
  contract::TabList body{.ClosedTabID = std::move(closed),
                         .Tabs = json::List<contract::Tab>::Empty()};
  for (const chromium::Tab& t : tabs) {
    if (t.active) body.ActiveTabID = t.id;
    // A tab nothing opened has no opener_id member.
    std::optional<std::string> opener;
    if (!t.opener_id.empty()) opener = t.opener_id;
    body.Tabs.push_back(contract::Tab{
        .ID = t.id, .URL = t.url, .Title = t.title, .Active = t.active, .Opener = opener});
  }
  return Encoded(200, json::Canonical(body));
}

}  // namespace vantorra::devbridge::detail
