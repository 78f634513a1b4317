// The bridge client's manifest, session and page-action operations, each one Call.
#include "internal/runner/bridge_client.h"

#include <utility>

#include "contract/evaluate.h"
#include "internal/platform/crypto.h"
#include "internal/runner/paths.h"

namespace vantorra::runner {
namespace {

using json::Field;
using platform::Fail;

// The reply of a session action: its outcome in `result`.
struct ActionReply {
  ActionResult Result{};
};
constexpr auto jsonFields(json::Tag<ActionReply>) {
  return json::Fields(Field{"result", &ActionReply::Result});
}

// The reply of an evaluation: the script's value in `result`.
struct EvaluateReply {
  json::Value Result{};
};
constexpr auto jsonFields(json::Tag<EvaluateReply>) {
  return json::Fields(Field{"result", &EvaluateReply::Result});
}

// The body of "navigate".
struct NavigateArguments {
  std::string URL{};
  bool NewTab = false;
};
constexpr auto jsonFields(json::Tag<NavigateArguments>) {
  using R = NavigateArguments;
  return json::Fields(Field{"url", &R::URL}, Field{"new_tab", &R::NewTab});
}

// The body of "click" and "type": the element by ref or selector (an empty one is left out).
struct ElementArguments {
  std::string Ref{};
  std::string Selector{};
  std::optional<std::string> Text{};
  std::optional<bool> Clear{};
};
constexpr auto jsonFields(json::Tag<ElementArguments>) {
  using json::kOmit;
  using R = ElementArguments;
  return json::Fields(Field{"ref", &R::Ref, kOmit}, Field{"selector", &R::Selector, kOmit},
                      Field{"text", &R::Text, kOmit}, Field{"clear", &R::Clear, kOmit});
}

// The reply of "GET /v1/sessions" as far as the ids go.
struct ListedSession {
  std::string ID{};
};
constexpr auto jsonFields(json::Tag<ListedSession>) {
  return json::Fields(Field{"session_id", &ListedSession::ID});
}
struct ListedSessions {
  std::optional<json::List<ListedSession>> Sessions{};
};
constexpr auto jsonFields(json::Tag<ListedSessions>) {
  return json::Fields(Field{"sessions", &ListedSessions::Sessions, json::kOmit});
}

// One Call with a reply record, as a Result of that record.
template <class Rep, class Req>
Result<Rep> Read(const Client& transport, const Context& ctx, std::string_view method,
                 const std::string& path, const Req* request, CallOptions options = {}) {
  Rep reply;
  if (Result<void> r = transport.Call(ctx, method, path, request, &reply, options); !r) {
    return Fail(std::move(r.error()));
  }
  return reply;
}
template <class Rep>
Result<Rep> Read(const Client& transport, const Context& ctx, std::string_view method,
                 const std::string& path, std::nullptr_t) {
  return Read<Rep>(transport, ctx, method, path, static_cast<const EmptyRequest*>(nullptr));
}

template <class Req>
Result<ActionResult> Act(const Client& transport, const Context& ctx, std::string_view session_id,
                         std::string_view action, const Req& arguments) {
  Result<ActionReply> reply =
      Read<ActionReply>(transport, ctx, "POST", SessionActionPath(session_id, action), &arguments);
  if (!reply) return Fail(std::move(reply.error()));
  return std::move(reply->Result);
}

}  // namespace

Result<contract::Manifest> BridgeClient::Manifest(const Context& ctx) const {
  Result<contract::Manifest> manifest =
      Read<contract::Manifest>(transport_, ctx, "GET", ManifestPath(), nullptr);
  if (!manifest) return manifest;
  for (const ManifestAccount& account : manifest->Accounts) {
    if (account.ID < 0) return Fail("response_invalid", "negative account id");
  }
  return manifest;
}

Result<runner::Session> BridgeClient::Launch(const Context& ctx, std::string_view account_id,
                                             const LaunchRequest& request) const {
  Result<SessionDocument> doc =
      Read<SessionDocument>(transport_, ctx, "POST", AccountLaunchPath(account_id), &request,
                            CallOptions{.timeout = kLaunchRequestTimeout});
  if (!doc) return Fail(std::move(doc.error()));
  return SessionFromReply(*doc);
}

Result<std::vector<runner::Session>> BridgeClient::Sessions(const Context& ctx) const {
  Result<SessionListDocument> list =
      Read<SessionListDocument>(transport_, ctx, "GET", SessionsPath(), nullptr);
  if (!list) return Fail(std::move(list.error()));
  std::vector<runner::Session> out;
  out.reserve(list->Sessions.size());
  for (const SessionDocument& doc : list->Sessions) {
    Result<runner::Session> session = SessionFromReply(doc);
    if (!session) return Fail(std::move(session.error()));
    out.push_back(std::move(*session));
  }
  return out;
}

Result<std::vector<std::string>> BridgeClient::SessionIDs(const Context& ctx) const {
  Result<ListedSessions> list =
      Read<ListedSessions>(transport_, ctx, "GET", SessionsPath(), nullptr);
  if (!list) return Fail(std::move(list.error()));
  if (!list->Sessions) return Fail("response_invalid", "sessions missing");
  std::vector<std::string> ids;
  ids.reserve(list->Sessions->size());
  for (ListedSession& listed : *list->Sessions)
    ids.push_back(std::move(listed.ID));
  return ids;
}

Result<runner::Session> BridgeClient::Session(const Context& ctx,
                                              std::string_view session_id) const {
  Result<SessionDocument> doc =
      Read<SessionDocument>(transport_, ctx, "GET", SessionPath(session_id), nullptr);
  if (!doc) return Fail(std::move(doc.error()));
  return SessionFromReply(*doc);
}

Result<void> BridgeClient::Close(const Context& ctx, std::string_view session_id) const {
  EmptyRequest none;
  return transport_.Call(ctx, "POST", SessionClosePath(session_id), &none, nullptr);
}

Result<ActionResult> BridgeClient::Action(const Context& ctx, std::string_view session_id,
                                          std::string_view action,
                                          const json::Value& arguments) const {
  return Act(transport_, ctx, session_id, action, arguments);
}

Result<ActionResult> BridgeClient::Navigate(const Context& ctx, std::string_view session_id,
                                            std::string_view url, bool new_tab) const {
  return Act(transport_, ctx, session_id, "navigate",
             NavigateArguments{.URL = std::string(url), .NewTab = new_tab});
}

Result<ActionResult> BridgeClient::Click(const Context& ctx, std::string_view session_id,
                                         std::string_view ref, std::string_view selector) const {
  return Act(transport_, ctx, session_id, "click",
             ElementArguments{.Ref = std::string(ref), .Selector = std::string(selector)});
}

Result<ActionResult> BridgeClient::Type(const Context& ctx, std::string_view session_id,
                                        std::string_view ref, std::string_view selector,
                                        std::string_view text, bool clear) const {
  return Act(transport_, ctx, session_id, "type",
             ElementArguments{.Ref = std::string(ref),
                              .Selector = std::string(selector),
                              .Text = std::string(text),
                              .Clear = clear});
}

Result<json::Value> BridgeClient::Evaluate(const Context& ctx, std::string_view session_id,
                                           std::string_view script) const {
  contract::EvaluateRequest request{.Script = std::string(script),
                                    .SHA256 = platform::Sha256Hex(script)};
  Result<EvaluateReply> reply =
      Read<EvaluateReply>(transport_, ctx, "POST", EvaluatePath(session_id), &request);
  if (!reply) return Fail(std::move(reply.error()));
  return std::move(reply->Result);
}

Result<runner::Screenshot> BridgeClient::Screenshot(const Context& ctx,
                                                    std::string_view session_id) const {
  return Read<runner::Screenshot>(transport_, ctx, "GET", ScreenshotPath(session_id), nullptr);
}

Result<EgressProof> BridgeClient::Egress(const Context& ctx, std::string_view session_id) const {
  return Read<EgressProof>(transport_, ctx, "GET", EgressPath(session_id), nullptr);
}

}  // namespace vantorra::runner
