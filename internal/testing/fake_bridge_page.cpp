// FakeBridge's page and tab routes: actions, evaluation, screenshots, snapshots, egress proofs,
// tabs and uploads (fake_bridge.h describes their unscripted answers).
#include <algorithm>
#include <chrono>
#include <utility>

#include "contract/evaluate.h"
#include "contract/upload.h"
#include "internal/platform/encoding.h"
#include "internal/platform/time.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/fake_bridge_internal.h"

namespace vantorra::testing {

using detail::InvalidRequest;
using detail::kOkResult;
using detail::NotFound;
using detail::TextMember;

namespace {

Reply Encoded(const Result<std::string>& text) {
  if (!text) return Reply::Error(500, "fake_encoding_failed");
  return Reply::JsonText(*text);
}

Reply TabReply(const std::vector<BridgeTab>& tabs, std::string closed) {
  contract::TabList body{
      .ActiveTabID = {}, .ClosedTabID = std::move(closed), .Tabs = json::List<BridgeTab>::Empty()};
  for (const BridgeTab& t : tabs) {
    if (t.Active && body.ActiveTabID.empty()) body.ActiveTabID = t.ID;
    body.Tabs.push_back(t);
  }
  return Reply::Of(body);
}

}  // namespace

Reply FakeBridge::Action(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  if (r.Param("action") == "navigate") {
    const std::string* url = TextMember(r.json_body, "url");
    if (!url) return InvalidRequest();
    s->session.URL = *url;
    for (BridgeTab& t : s->tabs) {
      if (t.Active) t.URL = *url;
    }
  }
  return Reply::JsonText(std::string(kOkResult));
}

std::optional<Reply> FakeBridge::CheckEvaluate(const RecordedRequest& r) {
  contract::EvaluateRequest request;
  if (!json::Bind(r.json_body, request) || !request.Script || !request.SHA256) {
    return InvalidRequest();
  }
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  if (Result<void> ok = contract::CheckEvaluate(request, s->session.AllowedScripts); !ok) {
    return Reply::Error(contract::EvaluateRefusalStatus(ok.error()), ok.error().code());
  }
  return std::nullopt;
}

// Runs after CheckEvaluate passed.
Reply FakeBridge::Evaluate(const RecordedRequest& r) {
  const std::string* script = TextMember(r.json_body, "script");
  if (!script) return InvalidRequest();
  EvaluateFn fn;
  {
    std::lock_guard lock(state_mu_);
    if (!FindLocked(r.Param("session"))) return NotFound();
    fn = evaluate_;
  }
  json::Value result = fn ? fn(*script) : json::Value();
  std::string out = "{\"result\":";
  json::AppendValue(out, result);
  out += '}';
  return Reply::JsonText(std::move(out));
}

Reply FakeBridge::Screenshot(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  if (!FindLocked(r.Param("session"))) return NotFound();
  json::OrderedObject o;
  o.Add("content_type", std::string("image/png"))
      .Add("data_base64", platform::Base64Encode(screenshot_));
  return Encoded(o.Encode());
}

Reply FakeBridge::Snapshot(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  json::OrderedObject o;
  o.Add("session_id", s->session.ID)
      .Add("url", s->session.URL)
      .Add("title", std::string())
      .Add("text", snapshot_text_);
  return Encoded(o.Encode());
}

Reply FakeBridge::Egress(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  const SessionBoundary& b = s->session.Boundary;
  platform::Time now = platform::Time::Now();
  return Reply::Of(contract::EgressProof{
      .Session = s->session.ID,
      .Node = b.Node,
      .Profile = b.Profile,
      .ExpectedIP = b.ExpectedIP,
      .ObservedIP = observed_ip_.empty() ? b.ExpectedIP : observed_ip_,
      .Checked = now,
      .Expires = now.Add(std::chrono::seconds(20)),
      .Probe = std::string(contract::kEgressProbe),
  });
}

Reply FakeBridge::TabList(const RecordedRequest& r) {
  std::lock_guard lock(state_mu_);
  const SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  return TabReply(s->tabs, {});
}

// Activates (close false) or closes the request's tab of the request's session.
Reply FakeBridge::ChangeTab(const RecordedRequest& r, bool close) {
  std::lock_guard lock(state_mu_);
  SessionState* s = FindLocked(r.Param("session"));
  if (!s) return NotFound();
  std::string tab = r.Param("tab");
  auto it =
      std::find_if(s->tabs.begin(), s->tabs.end(), [&](const BridgeTab& t) { return t.ID == tab; });
  if (it == s->tabs.end()) return Reply::Error(404, "tab_not_found");
  if (!close) {
    for (BridgeTab& t : s->tabs)
      t.Active = t.ID == tab;
    s->session.URL = it->URL;
    return TabReply(s->tabs, {});
  }
  if (s->tabs.size() == 1) return Reply::Error(409, "last_tab");
  bool was_active = it->Active;
  std::string opener = it->Opener.value_or(std::string());
  s->tabs.erase(it);
  if (was_active) {
    auto next = std::find_if(s->tabs.begin(), s->tabs.end(),
                             [&](const BridgeTab& t) { return t.ID == opener; });
    if (next == s->tabs.end()) next = s->tabs.begin();
    next->Active = true;
    s->session.URL = next->URL;
  }
  return TabReply(s->tabs, tab);
}

Reply FakeBridge::Upload(const RecordedRequest& r) {
  contract::UploadRequest request;
  if (!json::Bind(r.json_body, request) || request.Files.IsNull()) return InvalidRequest();
  contract::UploadReceipt receipt{
      .Session = r.Param("session"),
      .Received = {.Selected = static_cast<std::int64_t>(request.Files.size()),
                   .SHA256 = json::List<std::string>::Empty()}};
  for (const contract::UploadFile& f : request.Files) {
    if (f.SHA256.empty()) return InvalidRequest();
    receipt.Received.SHA256.push_back(f.SHA256);
  }
  std::lock_guard lock(state_mu_);
  if (!FindLocked(r.Param("session"))) return NotFound();
  return Reply::Of(receipt);
}

}  // namespace vantorra::testing
