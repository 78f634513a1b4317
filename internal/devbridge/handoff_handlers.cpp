// The bridge handlers of the human handoff: handing a session to a person and back, the
// person's input, the recording of what they do, the session's events and its screencast
// (server.h lists the routes, handoff.h the state they keep).
#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "contract/handoff.h"
#include "internal/devbridge/input.h"
#include "internal/devbridge/server_internal.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/log.h"

namespace vantorra::devbridge {

using detail::Decode;
using detail::Encoded;
using detail::Failure;
using detail::Ok;
using detail::Refusal;
using detail::ScopedTimeout;
using platform::Fail;

namespace {

constexpr std::int64_t kMaxTimeToLive = 3600;
constexpr std::int64_t kMaxRecordingEvents = 5000;
constexpr std::size_t kRecordingPageSize = 500;

std::optional<std::int64_t> ParseCount(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) {
    return std::nullopt;
  }
  return n;
}

// The value of `name` in a query ("a=1&b=2"); nullopt when absent. Values here are numbers, so
// no unescaping is needed: anything else does not parse as one.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Result<std::string> HandoffId() {
  Result<std::string> bytes = platform::RandomBytes(8);
  if (!bytes) return Fail(bytes.error());
  return "handoff-" + platform::HexEncode(*bytes);
}

HttpReply HandoffReply(std::string_view owner, const contract::Handoff& handoff) {
  return Encoded(200, json::Canonical(contract::HandoffResponse{.Owner = std::string(owner),
                                                                .Handoff = handoff}));
}

}  // namespace

std::optional<Server::Reply> Server::refuseWhileHuman(Session& s) {
  if (!s.handoff.HumanOwned()) return std::nullopt;
  return Refusal(409, "session_human_owned");
}

void Server::watchNavigations(Session& s) {
  Session* session = &s;
  auto navigated = [session](std::string url) {
    session->recorder.Navigated(session->handoff.Owner(), std::move(url));
  };
  s.taps.push_back(
      s.browser->Tap("Page.frameNavigated", [session, navigated](const chromium::Event& e) {
        const json::Value* frame = e.params.Find("frame");
        if (!frame || frame->Find("parentId")) return;  // a child frame
        auto text = [&](std::string_view key) {
          const json::Value* v = frame->Find(key);
          return v && v->IsString() ? v->AsString() : std::string();
        };
        // A document the browser could not load shows an error page for the address.
        if (!text("unreachableUrl").empty()) {
          session->handoff.PublishWhileHuman("navigation_blocked", "navigation_refused");
          return;
        }
        navigated(text("url") + text("urlFragment"));
      }));
  s.taps.push_back(s.browser->Tap("Page.navigatedWithinDocument",
                                  [session, navigated](const chromium::Event& e) {
                                    const json::Value* frame = e.params.Find("frameId");
                                    const json::Value* url = e.params.Find("url");
                                    // A tab's main frame has the tab's id.
                                    if (!frame || !url || !frame->IsString() || !url->IsString() ||
                                        frame->AsString() != session->browser->ActiveTab()) {
                                      return;
                                    }
                                    navigated(url->AsString());
                                  }));
}

Server::Reply Server::handoff(const Context& ctx, Session& s, const std::string& raw) {
  (void)ctx;
  Result<contract::HandoffRequest> body = Decode<contract::HandoffRequest>(raw);
  if (!body) return Refusal(400, "invalid_request", "body");
  if (std::ranges::find(contract::kHandoffReasons, body->Reason) ==
      contract::kHandoffReasons.end()) {
    return Refusal(400, "invalid_request", "reason");
  }
  if (body->Mode == contract::kLocalWindowMode) {
    return Refusal(409, "capability_unavailable", "local_window_headless");
  }
  if (body->Mode != contract::kRelayMode) return Refusal(400, "invalid_request", "mode");
  if (body->TTLSeconds < 1 || body->TTLSeconds > kMaxTimeToLive) {
    return Refusal(400, "invalid_request", "ttl_seconds");
  }
  if (!s.browser->Alive()) return Refusal(409, "session_not_ready");
  Result<std::string> id = HandoffId();
  if (!id) return Failure(id.error());
  Result<contract::Handoff> opened = s.handoff.Open(std::move(*id), body->Reason, body->Mode,
                                                    body->TTLSeconds, platform::Time::Now().UTC());
  if (!opened) return Refusal(409, opened.error().code());
  platform::LogLine("devbridge: session ", s.id, " handed over (", opened->ID, ", ", opened->Reason,
                    ")");
  return HandoffReply(contract::kOwnerAgent, *opened);
}

Server::Reply Server::resume(Session& s, const std::string& raw) {
  Result<contract::ResumeRequest> body = Decode<contract::ResumeRequest>(raw);
  if (!body || body->HandoffID.empty()) return Refusal(400, "invalid_request", "handoff_id");
  Result<contract::Handoff> resumed = s.handoff.Resume(body->HandoffID);
  if (!resumed) return Refusal(409, resumed.error().code(), resumed.error().detail());
  platform::LogLine("devbridge: session ", s.id, " taken back (", resumed->ID, ")");
  return HandoffReply(contract::kOwnerAgent, *resumed);
}

Server::Reply Server::input(const Context& ctx, Session& s, const std::string& raw) {
  Result<contract::InputRequest> body = Decode<contract::InputRequest>(raw);
  if (!body || body->HandoffID.empty()) return Refusal(400, "invalid_request", "body");
  Result<std::vector<BrowserInput>> inputs =
      ReadInput(std::vector<json::Value>(body->Events.begin(), body->Events.end()));
  if (!inputs) return Refusal(400, "invalid_request", inputs.error().detail());

  std::lock_guard lock(s.mu);
  ScopedTimeout limited(ctx, options_.action_timeout);
  Result<bool> took = s.handoff.TakeInput(body->HandoffID);
  if (!took) return Refusal(409, took.error().code(), took.error().detail());
  if (*took) {
    platform::LogLine("devbridge: session ", s.id, " driven by a person (", body->HandoffID, ")");
    if (!s.browser->BringToFront(limited.ctx())) {
      s.handoff.PublishWhileHuman("focus_failed", "");
    }
  }
  const std::string actor(contract::kOwnerHuman);
  for (const BrowserInput& in : *inputs) {
    // What the input acts on is read before it acts: a click may take the page away.
    if (s.recorder.Active()) {
      if (in.kind == BrowserInput::Kind::kMouse && in.mouse.type == "mousePressed") {
        if (Result<chromium::NodeInfo> node =
                s.browser->NodeAt(limited.ctx(), in.mouse.x, in.mouse.y)) {
          s.recorder.Click(actor, *node);
        }
      } else if (in.kind == BrowserInput::Kind::kText ||
                 (in.kind == BrowserInput::Kind::kKey && in.key.type != "keyUp")) {
        if (Result<chromium::NodeInfo> focus = s.browser->FocusedNode(limited.ctx())) {
          const std::string& key = in.key.key;
          if (in.kind == BrowserInput::Kind::kText) {
            s.recorder.Typed(actor, *focus, in.text);
          } else if (key == "Enter" || key == "Tab" || key == "Escape") {
            s.recorder.Key(actor, *focus, key);
          } else if (key == "Backspace") {
            s.recorder.Erased(*focus);
          } else if (!in.key.text.empty()) {
            s.recorder.Typed(actor, *focus, in.key.text);
          }
        }
      }
    }
    Result<void> done;
    switch (in.kind) {
      case BrowserInput::Kind::kMouse:
        done = s.browser->DispatchMouse(limited.ctx(), in.mouse);
        break;
      case BrowserInput::Kind::kKey:
        done = s.browser->DispatchKey(limited.ctx(), in.key);
        break;
      case BrowserInput::Kind::kText:
        done = s.browser->InsertText(limited.ctx(), in.text);
        break;
    }
    if (!done) return Failure(done.error());
  }
  return Ok();
}

Server::Reply Server::recordingStart(const Context& ctx, Session& s, const std::string& raw) {
  Result<contract::RecordingStartRequest> body = Decode<contract::RecordingStartRequest>(raw);
  if (!body) return Refusal(400, "invalid_request", "body");
  if (!body->Frames.empty() && body->Frames != "all" && body->Frames != "main") {
    return Refusal(400, "invalid_request", "frames");
  }
  const std::int64_t max = body->MaxEvents == 0 ? kMaxRecordingEvents : body->MaxEvents;
  if (max < 1 || max > kMaxRecordingEvents) return Refusal(400, "invalid_request", "max_events");
  const std::string url = sessionDocument(ctx, s).CurrentURL.value_or("");
  s.recorder.Start(body->CaptureValues, body->Frames == "main", max, url);
  return Ok();
}

Server::Reply Server::recordingStop(Session& s) {
  s.recorder.Stop();
  return Ok();
}

Server::Reply Server::recordingEvents(Session& s, std::string_view query) {
  std::int64_t after = 0;
  if (std::optional<std::string_view> value = QueryValue(query, "after")) {
    std::optional<std::int64_t> parsed = ParseCount(*value);
    if (!parsed) return Refusal(400, "invalid_request", "after");
    after = *parsed;
  }
  return Reply{200, s.recorder.Page(after, kRecordingPageSize)};
}

void Server::events(const Context& ctx, Session& s, const platform::HttpRequest& req,
                    platform::HttpResponder& res) {
  std::int64_t after = -1;
  if (std::optional<std::string_view> last = req.headers.Get("Last-Event-ID")) {
    std::optional<std::int64_t> parsed = ParseCount(*last);
    if (!parsed) {
      Reply refused = Refusal(400, "invalid_request", "last_event_id");
      (void)res.Send(refused.status, "application/json", refused.body);
      return;
    }
    after = *parsed;
  }
  if (!res.StartStream(200, "text/event-stream")) return;
  for (;;) {
    Result<std::vector<LoggedEvent>> next = s.handoff.Next(ctx, after);
    if (!next) return;
    std::string chunk;
    for (const LoggedEvent& e : *next) {
      chunk += "id: " + std::to_string(e.ID) + "\nevent: " + e.Event + "\ndata: " + e.Data + "\n\n";
      after = e.ID;
    }
    if (!res.Write(chunk)) return;
  }
}

void Server::screencast(const Context& ctx, Session& s, platform::HttpResponder& res) {
  chromium::ScreencastOptions options{.max_width = options_.browser.window_width,
                                      .max_height = options_.browser.window_height};
  Result<std::unique_ptr<chromium::Screencast>> cast = [&] {
    ScopedTimeout limited(ctx, options_.action_timeout);
    return s.browser->StartScreencast(limited.ctx(), options);
  }();
  if (!cast) {
    Reply refused = cast.error() == chromium::kScreencastBusy ? Refusal(409, "conflict")
                                                              : Failure(cast.error());
    (void)res.Send(refused.status, "application/json", refused.body);
    return;
  }
  if (!res.StartStream(200, "text/event-stream")) return;
  for (;;) {
    Result<chromium::ScreencastFrame> frame = (*cast)->Next(ctx);
    if (!frame) return;
    if (!res.Write("event: frame\ndata: " + platform::Base64Encode(frame->data) + "\n\n")) return;
  }
}

}  // namespace vantorra::devbridge
