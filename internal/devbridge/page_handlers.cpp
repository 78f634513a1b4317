// The bridge handlers that drive a session's page and tabs (server.h lists the routes).
#include <algorithm>
#include <optional>
#include <utility>

#include "contract/evaluate.h"
#include "contract/upload.h"
#include "internal/devbridge/outline.h"
#include "internal/devbridge/server_internal.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/files.h"

namespace vantorra::devbridge {

using detail::ActiveOf;
using detail::Decode;
using detail::ElementBody;
using detail::Encoded;
using detail::Failure;
using detail::kMaxUploadBytes;
using detail::ListOf;
using detail::NavigateBody;
using detail::NotOk;
using detail::Ok;
using detail::ReadSmallFile;
using detail::Refusal;
using detail::ScopedTimeout;
using detail::TabReply;
using platform::Error;
using platform::Fail;

namespace {

// The element a request names by exactly one of `ref` (outline.h) and `selector`. Code:
// "invalid_request" with the detail "ref_or_selector" or "ref_invalid".
Result<chromium::Element> ElementOf(const std::string& ref, const std::string& selector) {
  if (ref.empty() == selector.empty()) return Fail("invalid_request", "ref_or_selector");
  if (!selector.empty()) return chromium::Element::BySelector(selector);
  std::optional<std::int64_t> node = ParseRef(ref);
  if (!node) return Fail("invalid_request", "ref_invalid");
  return chromium::Element::ByNode(*node);
}

}  // namespace

Server::Reply Server::navigate(const Context& ctx, Session& s, const std::string& raw) {
  Result<NavigateBody> body = Decode<NavigateBody>(raw);
  if (!body || body->URL.empty()) return Refusal(400, "invalid_request", "url");
  if (!NavigationAllowed(body->URL, hosts_) ||
      NavigationBlocked(body->URL, options_.blocked_fragments)) {
    return Refusal(403, "navigation_blocked");
  }
  std::lock_guard lock(s.mu);
  if (std::optional<Reply> refused = refuseWhileHuman(s)) return *refused;
  ScopedTimeout limited(ctx, options_.action_timeout);
  if (body->NewTab) {
    Result<std::string> tab = s.browser->OpenTab(limited.ctx());
    if (!tab) return Failure(tab.error());
    if (auto r = s.browser->ActivateTab(limited.ctx(), *tab); !r) return Failure(r.error());
  }
  if (auto r = s.browser->Navigate(limited.ctx(), body->URL); !r) return Failure(r.error());
  return Ok();
}

Server::Reply Server::elementAction(const Context& ctx, Session& s, std::string_view action,
                                    const std::string& raw) {
  Result<ElementBody> body = Decode<ElementBody>(raw);
  if (!body) return Refusal(400, "invalid_request", "body");
  Result<chromium::Element> element = ElementOf(body->Ref, body->Selector);
  if (!element) return Refusal(400, "invalid_request", element.error().detail());
  std::lock_guard lock(s.mu);
  if (std::optional<Reply> refused = refuseWhileHuman(s)) return *refused;
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<void> done = action == "click"
                          ? s.browser->Click(limited.ctx(), *element)
                          : s.browser->Type(limited.ctx(), *element, body->Text, body->Clear);
  if (!done) {
    const Error& e = done.error();
    if (e == chromium::kElementNotFound || e == chromium::kElementNotVisible ||
        e == chromium::kElementNotEditable) {
      return NotOk(e.code());
    }
    return Failure(e);
  }
  return Ok();
}

Server::Reply Server::evaluate(const Context& ctx, Session& s, const std::string& raw) {
  Result<contract::EvaluateRequest> body = Decode<contract::EvaluateRequest>(raw);
  if (!body) return Refusal(400, "invalid_request", "script");
  if (Result<void> ok = contract::CheckEvaluate(*body, s.allowed_scripts); !ok) {
    return Refusal(contract::EvaluateRefusalStatus(ok.error()), ok.error().code(),
                   ok.error().detail());
  }
  std::lock_guard lock(s.mu);
  if (std::optional<Reply> refused = refuseWhileHuman(s)) return *refused;
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<json::Value> value = s.browser->Evaluate(limited.ctx(), *body->Script);
  if (!value) return Failure(value.error());
  std::string out = R"({"result":)";
  json::AppendValue(out, *value);
  out += '}';
  return Reply{200, std::move(out)};
}

Server::Reply Server::screenshot(const Context& ctx, Session& s) {
  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<std::string> png = s.browser->Screenshot(limited.ctx());
  if (!png) return Failure(png.error());
  json::OrderedObject o;
  o.Add("content_type", std::string("image/png")).Add("data_base64", platform::Base64Encode(*png));
  return Encoded(200, o.Encode());
}

Server::Reply Server::snapshot(const Context& ctx, Session& s) {
  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<std::vector<chromium::AXNode>> tree = s.browser->AccessibilityTree(limited.ctx());
  if (!tree) return Failure(tree.error());
  Result<std::vector<chromium::Tab>> tabs = s.browser->Tabs(limited.ctx());
  if (!tabs) return Failure(tabs.error());
  std::string url;
  std::string title;
  if (const chromium::Tab* active = ActiveOf(*tabs)) {
    url = active->url;
    title = active->title;
  }
  json::OrderedObject o;
  o.Add("session_id", s.id).Add("url", url).Add("title", title).Add("text", FormatOutline(*tree));
  return Encoded(200, o.Encode());
}

Server::Reply Server::tabs(const Context& ctx, Session& s, std::string_view tab,
                           std::string_view action) {
  ScopedTimeout limited(ctx, options_.action_timeout);
  if (action.empty()) {
    Result<std::vector<chromium::Tab>> list = s.browser->Tabs(limited.ctx());
    if (!list) return Failure(list.error());
    return TabReply(*list, {});
  }
  std::lock_guard lock(s.mu);
  if (std::optional<Reply> refused = refuseWhileHuman(s)) return *refused;
  if (action == "activate") {
    if (auto r = s.browser->ActivateTab(limited.ctx(), tab); !r) return Failure(r.error());
  } else {
    Result<std::vector<chromium::Tab>> before = s.browser->Tabs(limited.ctx());
    if (!before) return Failure(before.error());
    if (std::none_of(before->begin(), before->end(),
                     [&](const chromium::Tab& t) { return t.id == tab; })) {
      return Refusal(404, "tab_not_found");
    }
    if (before->size() == 1) return Refusal(409, "last_tab");
    if (auto r = s.browser->CloseTab(limited.ctx(), tab); !r) return Failure(r.error());
  }
  Result<std::vector<chromium::Tab>> list = s.browser->Tabs(limited.ctx());
  if (!list) return Failure(list.error());
  return TabReply(*list, action == "close" ? std::string(tab) : std::string());
}

Server::Reply Server::upload(const Context& ctx, Session& s, const std::string& raw) {
  Result<contract::UploadRequest> body = Decode<contract::UploadRequest>(raw);
  if (!body) return Refusal(400, "invalid_request", "body");
  Result<chromium::Element> element = ElementOf(body->Ref, body->Selector);
  if (!element) return Refusal(400, "invalid_request", element.error().detail());
  if (Result<void> ok = contract::CheckUploadRequest(s.id, body->Selector, body->Ref, body->Files);
      !ok) {
    return Refusal(400, "invalid_request", "files");
  }
  std::vector<std::string> paths;
  std::vector<std::string> hashes;
  for (const contract::UploadFile& f : body->Files) {
    // Hashed as it is streamed, never held whole, and never past the limit.
    Result<platform::FileDigest> content = platform::HashFileLimited(f.Path, kMaxUploadBytes);
    if (!content) return Refusal(400, "invalid_request", "file_unreadable");
    if (content->sha256 != f.SHA256) {
      return Refusal(409, "conflict", "file_hash_mismatch");
    }
    paths.push_back(f.Path);
    hashes.push_back(f.SHA256);
  }

  std::lock_guard lock(s.mu);
  if (std::optional<Reply> refused = refuseWhileHuman(s)) return *refused;
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<chromium::FileSelection> selection = s.browser->SetFiles(limited.ctx(), *element, paths);
  if (!selection) {
    const Error& e = selection.error();
    if (e == chromium::kElementNotFound) return Refusal(404, "not_found");
    if (e == chromium::kElementNotFileInput || e == chromium::kFileInputRefused) {
      return Refusal(400, "invalid_request", e.code());
    }
    return Failure(e);
  }
  // The page's own reading of the files when it could make one, else the files as sent.
  std::vector<std::string> received = selection->sha256;
  if (received.empty() && selection->selected == static_cast<std::int64_t>(hashes.size())) {
    received = hashes;
  }
  contract::UploadReceipt receipt{.Session = s.id,
                                  .Received = contract::UploadResult{
                                      .Selected = selection->selected, .SHA256 = ListOf(received)}};
  return Encoded(200, json::Canonical(receipt));
}

}  // namespace vantorra::devbridge
