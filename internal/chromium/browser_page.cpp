// The page operations that read or load the active tab: navigation, evaluation, the screenshot
// and the accessibility tree.
#include <utility>

#include "internal/chromium/browser.h"
#include "internal/chromium/browser_internal.h"
#include "internal/platform/encoding.h"

namespace vantorra::chromium {

using detail::Obj;
using detail::TextOf;
using detail::ValueOf;
using platform::Fail;

Result<void> Browser::Navigate(const Context& ctx, std::string_view url) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Watch lifecycle(*this, *session, "Page.lifecycleEvent");
  Result<json::Value> reply =
      connection_->Call(ctx, "Page.navigate", Obj({{"url", json::Value(url)}}), *session);
  if (!reply) return Fail(reply.error());
  if (std::string error = TextOf(*reply, "errorText"); !error.empty()) {
    return Fail(std::string(kNavigationFailed), error);
  }
  std::string loader = TextOf(*reply, "loaderId");
  if (loader.empty()) return {};  // a same-document navigation: nothing more loads
  Result<json::Value> loaded = lifecycle.Wait(ctx, [&](const json::Value& params) {
    return TextOf(params, "name") == "load" && TextOf(params, "loaderId") == loader;
  });
  if (!loaded) return Fail(loaded.error());
  return {};
}

Result<json::Value> Browser::Evaluate(const Context& ctx, std::string_view script) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<json::Value> reply = connection_->Call(ctx, "Runtime.evaluate",
                                                Obj({{"expression", json::Value(script)},
                                                     {"returnByValue", json::Value(true)},
                                                     {"awaitPromise", json::Value(true)}}),
                                                *session);
  if (!reply) return Fail(reply.error());
  return ValueOf(*reply);
}

Result<std::string> Browser::Screenshot(const Context& ctx) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<json::Value> reply = connection_->Call(ctx, "Page.captureScreenshot",
                                                Obj({{"format", json::Value("png")}}), *session);
  if (!reply) return Fail(reply.error());
  Result<std::string> png = platform::Base64Decode(TextOf(*reply, "data"));
  if (!png) return Fail(std::string(kCommandFailed), "screenshot data is not base64");
  return png;
}

Result<void> Browser::AddInitScript(const Context& ctx, std::string_view script) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<json::Value> reply = connection_->Call(ctx, "Page.addScriptToEvaluateOnNewDocument",
                                                Obj({{"source", json::Value(script)}}), *session);
  if (!reply) return Fail(reply.error());
  return {};
}

Result<std::vector<Cookie>> Browser::Cookies(const Context& ctx) {
  Result<json::Value> reply = connection_->Call(ctx, "Storage.getCookies", {});
  if (!reply) return Fail(reply.error());
  std::vector<Cookie> out;
  const json::Value* cookies = reply->Find("cookies");
  if (!cookies || !cookies->IsArray()) return out;
  for (const json::Value& c : cookies->AsArray()) {
    auto flag = [&](std::string_view key) {
      const json::Value* v = c.Find(key);
      return v && v->IsBool() && v->AsBool();
    };
    const json::Value* expires = c.Find("expires");
    out.push_back(Cookie{.name = TextOf(c, "name"),
                         .value = TextOf(c, "value"),
                         .domain = TextOf(c, "domain"),
                         .path = TextOf(c, "path"),
                         .http_only = flag("httpOnly"),
                         .secure = flag("secure"),
                         .same_site = TextOf(c, "sameSite"),
                         .session = flag("session"),
                         .expires = expires && expires->IsNumber() ? expires->ToDouble() : 0});
  }
  return out;
}

Result<std::vector<AXNode>> Browser::AccessibilityTree(const Context& ctx) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<json::Value> reply = connection_->Call(ctx, "Accessibility.getFullAXTree", {}, *session);
  if (!reply) return Fail(reply.error());
  std::vector<AXNode> nodes;
  const json::Value* list = reply->Find("nodes");
  if (!list || !list->IsArray()) return nodes;
  auto value_text = [](const json::Value& node, std::string_view key) {
    const json::Value* v = node.Find(key);
    if (!v) return std::string();
    const json::Value* inner = v->Find("value");
    return inner && inner->IsString() ? inner->AsString() : std::string();
  };
  for (const json::Value& n : list->AsArray()) {
    AXNode node;
    node.id = TextOf(n, "nodeId");
    node.parent_id = TextOf(n, "parentId");
    if (const json::Value* children = n.Find("childIds"); children && children->IsArray()) {
      for (const json::Value& c : children->AsArray()) {
        if (c.IsString()) node.children.push_back(c.AsString());
      }
    }
    node.role = value_text(n, "role");
    node.name = value_text(n, "name");
    if (const json::Value* backend = n.Find("backendDOMNodeId");
        backend && backend->kind() == json::Value::Kind::kInt) {
      node.node = backend->AsInt();
    }
    if (const json::Value* ignored = n.Find("ignored"); ignored && ignored->IsBool()) {
      node.ignored = ignored->AsBool();
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace vantorra::chromium
