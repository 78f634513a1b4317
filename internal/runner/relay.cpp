// The relay's request pipeline: the checks every request passes in their order, the page and
// its script, the workbench's probe, the redeem of a relay token and the relay session that
// guards every later request. The stream and the view, input and action requests are in
// relay_drive.cpp.
#include "internal/runner/relay.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/platform/crypto.h"
#include "internal/platform/local_service.h"
#include "internal/relayproof/relay_proof.h"
#include "internal/runner/engine.h"
#include "internal/runner/heartbeat.h"
#include "internal/runner/relay_internal.h"
#include "internal/runner/relay_page.h"

namespace vantorra::runner {
namespace {

using platform::Fail;
using platform::HttpRequest;
using platform::HttpResponder;
using relay_detail::NotFound;
using relay_detail::Refuse;
using relay_detail::SendJson;

constexpr std::string_view kRedeemReport = "redeem";
constexpr std::string_view kRelayCheckReport = "relay-check";
constexpr std::string_view kChallengeHeader = "X-Workbench-Challenge";

bool Is(const HttpRequest& req, std::string_view method, std::string_view path) {
  return req.method == method && req.path == path;
}

// Whether `c` may appear in a relay session token.
bool TokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

// A picture stream is opened only by the relay's own page: a browser names where the request
// comes from in Sec-Fetch-Site, and any value but "same-origin" (or "none", typed in the
// address bar) means another page asked for it. A client that sends no such field is not a
// browser and gets no cookie from one.
bool SameOriginFetch(const HttpRequest& req) {
  const std::size_t count = req.headers.Count("Sec-Fetch-Site");
  if (count == 0) return true;
  if (count != 1) return false;
  const std::string_view site = *req.headers.Get("Sec-Fetch-Site");
  return site == "same-origin" || site == "none";
}

// The request body, read strictly: one JSON object of at most kMaxRelayBodyBytes with only the
// body's keys. The parse tree's copies of its texts are zeroed before it goes.
// Reads into `body` in place (a move would leave short texts behind in the moved-from object).
Result<void> ReadBody(std::string_view text, RelayBody& body) {
  if (text.empty() || text.size() > kMaxRelayBodyBytes) return Fail("invalid_request", "size");
  Result<json::Value> doc = json::Parse(text, {.max_bytes = kMaxRelayBodyBytes});
  if (!doc || !doc->IsObject()) return Fail("invalid_request", "not an object");
  Result<void> bound = json::Bind(*doc, body, json::Mode::kStrict);
  CleanseTexts(*doc);
  if (!bound) return Fail("invalid_request", bound.error().code());
  return {};
}

void SendAsset(HttpResponder& res, std::string_view key, std::string_view content_type) {
  std::optional<std::string_view> bytes = relay_page::Lookup(key);
  if (!bytes) {
    NotFound(res);
    return;
  }
  (void)res.Send(200, content_type, *bytes);
}

}  // namespace

bool RelaySessionTokenValid(std::string_view token) {
  return token.size() >= kMinRelaySessionToken && token.size() <= kMaxRelaySessionToken &&
         std::ranges::all_of(token, TokenCharacter);
}

RelayHandler::RelayHandler(Engine& engine, std::string host, RelayOptions options)
    : engine_(engine),
      host_(std::move(host)),
      origin_("http://" + host_),
      options_(std::move(options)) {}

void RelayHandler::Handle(const Context& ctx, const HttpRequest& req, HttpResponder& res) {
  platform::SetSecurityHeaders(res.Header(), kRelayContentSecurityPolicy);
  if (!platform::HostAllowed(req, {host_})) return Refuse(res, 403, kRelayInvalidHost);
  if (Is(req, "GET", "/")) {
    return SendAsset(res, relay_page::kPageKey, "text/html; charset=utf-8");
  }
  if (Is(req, "GET", "/relay.js")) return SendAsset(res, relay_page::kScriptKey, "text/javascript");
  if (Is(req, "GET", "/workbench/probe")) return probe(req, res);

  const bool streaming = Is(req, "GET", "/stream");
  const bool same_origin =
      streaming ? SameOriginFetch(req)
                : req.method == "POST" &&
                      platform::OriginAllowed(req, {origin_}, platform::AbsentOrigin::kRefuse);
  if (!same_origin) return Refuse(res, 403, kRelayInvalidOrigin);

  RelayBody body;
  if (!streaming && !ReadBody(req.body, body)) return Refuse(res, 400, kRelayInvalidRequest);

  std::optional<Live> live = engine_.activeSnapshot();
  if (!live || live->Assignment.Task.ID.empty() || !live->Human) {
    return Refuse(res, 409, kRelayNoHumanSession);
  }

  std::unique_lock relay(relayMu_);
  if (Is(req, "POST", "/redeem")) return redeem(ctx, body, *live, res);
  if (Result<void> ok = checkSession(ctx, req, *live); !ok) {
    const bool expired = ok.error() == kRelayExpired;
    return Refuse(res, expired ? 403 : 409, ok.error().code());
  }
  if (streaming) {
    relay.unlock();
    return stream(ctx, *live, res);
  }
  drive(ctx, req.path, body, *live, res);
}

void RelayHandler::probe(const HttpRequest& req, HttpResponder& res) {
  const std::string& key = engine_.RelayProbeKey;
  if (key.size() != relayproof::kRelayChallengeBytes || req.headers.Count(kChallengeHeader) != 1) {
    return NotFound(res);
  }
  const std::string_view challenge = *req.headers.Get(kChallengeHeader);
  if (!relayproof::validRelayChallenge(challenge)) return NotFound(res);
  SendJson(res, relayproof::RelayProbeResponse{.Version = std::string(kAgentVersion),
                                               .Proof = relayproof::RelayProof(key, challenge)});
}

void RelayHandler::redeem(const Context& ctx, RelayBody& body, const Live& live,
                          HttpResponder& res) {
  if (body.Token.empty()) return Refuse(res, 403, kRelayInvalid);
  relay_detail::RedeemReply reply;
  Result<void> redeemed = engine_.report(ctx, live.Assignment, kRedeemReport,
                                         RunnerRequest{.Relay = body.Token}, &reply);
  const platform::Time now = engine_.Settings.now();
  if (!redeemed || reply.SessionID != live.Session.ID ||
      !RelaySessionTokenValid(reply.RelaySession) || !reply.ExpiresAt.After(now)) {
    return Refuse(res, 403, kRelayInvalid);
  }
  // The stored session lasts no longer than the cookie that carries it.
  const platform::Time cookie_end = now.Add(std::chrono::seconds(kRelaySessionSeconds));
  session_ =
      RelaySession{.Token = reply.RelaySession,
                   .TaskID = live.Assignment.Task.ID,
                   .Expires = reply.ExpiresAt.Before(cookie_end) ? reply.ExpiresAt : cookie_end};
  res.Header().Add("Set-Cookie", std::string(kRelaySessionCookie) + "=" + session_.Token +
                                     "; Path=/; Max-Age=" + std::to_string(kRelaySessionSeconds) +
                                     "; HttpOnly; SameSite=Strict");
  SendJson(res, relay_detail::OkReply{});
}

Result<void> RelayHandler::checkSession(const Context& ctx, const HttpRequest& req,
                                        const Live& live) {
  // Two cookies of the name mean a second one was planted beside the relay's own.
  const std::vector<std::string> cookies = platform::CookieValues(req.headers, kRelaySessionCookie);
  const bool matches = cookies.size() == 1 && !session_.Token.empty() &&
                       platform::ConstantTimeEqual(cookies.front(), session_.Token);
  if (!matches || session_.TaskID != live.Assignment.Task.ID ||
      engine_.Settings.now().After(session_.Expires)) {
    return Fail(std::string(kRelayExpired));
  }
  return relayCheck(ctx, live);
}

Result<void> RelayHandler::relayCheck(const Context& ctx, const Live& live) {
  // A refusal and a failure to reach the control plane alike: the lease may be gone.
  Result<void> checked = engine_.report(ctx, live.Assignment, kRelayCheckReport,
                                        RunnerRequest{.Relay = session_.Token});
  if (!checked) return Fail(std::string(kRelayLeaseLost), checked.error().code());
  return {};
}

}  // namespace vantorra::runner
