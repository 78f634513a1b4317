// FakeBridge's handoff, recording and stream routes, and the feeds its streams serve
// (fake_bridge.h describes their unscripted answers).
#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

#include "internal/platform/encoding.h"
#include "internal/platform/time.h"
#include "internal/testing/fake_bridge.h"
#include "internal/testing/fake_bridge_internal.h"

namespace vantorra::testing {

using detail::InvalidRequest;
using detail::NotFound;
using detail::ParseInt;
using detail::TextMember;

namespace {

std::string EventText(const SessionEvent& e) {
  std::string out;
  if (!e.ID.empty()) out += "id: " + e.ID + "\n";
  if (!e.Event.empty()) out += "event: " + e.Event + "\n";
  std::string_view data = e.Data;
  for (;;) {
    std::size_t lf = data.find('\n');
    out += "data: ";
    out += data.substr(0, lf);
    out += '\n';
    if (lf == std::string_view::npos) break;
    data.remove_prefix(lf + 1);
  }
  out += '\n';
  return out;
}

}  // namespace

Reply FakeBridge::BeginHandoff(const RecordedRequest& r) {
  const std::string* reason = TextMember(r.json_body, "reason");
  const std::string* mode = TextMember(r.json_body, "mode");
  std::int64_t ttl = 300;
  if (const json::Value* v = r.json_body.Find("ttl_seconds");
      v && v->kind() == json::Value::Kind::kInt) {
    ttl = v->AsInt();
  }
  std::lock_guard lock(state_mu_);
  if (!FindLocked(r.Param("session"))) return NotFound();
  platform::Time now = platform::Time::Now();
  json::OrderedObject handoff;
  handoff.Add("id", "handoff-" + std::to_string(++handoffs_))
      .Add("reason", reason ? *reason : std::string())
      .Add("mode", mode ? *mode : std::string())
      .Add("since", now)
      .Add("expires_at", now.Add(std::chrono::seconds(ttl)));
  Result<std::string> inner = handoff.Encode();
  if (!inner) return Reply::Error(500, "fake_encoding_failed");
  // The agent keeps the session until the person's first input.
  return Reply::JsonText(R"({"owner":"agent","handoff":)" + *inner + "}");
}

Reply FakeBridge::Ok(const RecordedRequest& r, std::string body) {
  std::lock_guard lock(state_mu_);
  if (!FindLocked(r.Param("session"))) return NotFound();
  return Reply::JsonText(std::move(body));
}

Reply FakeBridge::RecordingEvents(const RecordedRequest& r) {
  std::int64_t after = 0;
  if (std::optional<std::string> q = r.Query("after")) {
    std::optional<std::int64_t> parsed = ParseInt(*q);
    if (!parsed) return InvalidRequest();
    after = *parsed;
  }
  std::lock_guard lock(state_mu_);
  std::string session = r.Param("session");
  if (!FindLocked(session)) return NotFound();
  json::Array events;
  for (const RecordingEntry& e : recording_) {
    if (e.session != session || e.seq <= after) continue;
    if (events.size() == recording_page_size_) break;
    events.emplace_back(
        json::Object{{"seq", json::Value(e.seq)}, {"type", json::Value(e.type)}, {"data", e.data}});
  }
  return Reply::Json(json::Value(json::Object{{"events", json::Value(std::move(events))}}));
}

void FakeBridge::SetRecordingPageSize(std::size_t entries) {
  std::lock_guard lock(state_mu_);
  recording_page_size_ = std::max<std::size_t>(entries, 1);
}

// --- Streams ---------------------------------------------------------------------------------

void FakeBridge::PushLocked(std::string_view session, Feed feed, std::optional<std::string> item) {
  feeds_[{std::string(session), feed}].push_back(std::move(item));
}

void FakeBridge::Push(std::string_view session, Feed feed, std::optional<std::string> item) {
  {
    std::lock_guard lock(state_mu_);
    PushLocked(session, feed, std::move(item));
  }
  feeds_cv_.notify_all();
}

void FakeBridge::PushEvent(std::string_view session, const SessionEvent& event) {
  Push(session, Feed::kEvents, EventText(event));
}

void FakeBridge::PushEventText(std::string_view session, std::string text) {
  Push(session, Feed::kEvents, std::move(text));
}

void FakeBridge::EndEvents(std::string_view session) {
  Push(session, Feed::kEvents, std::nullopt);
}

void FakeBridge::PushFrame(std::string_view session, std::string_view image) {
  Push(session, Feed::kScreencast, "data: " + platform::Base64Encode(image) + "\n\n");
}

void FakeBridge::PushScreencastText(std::string_view session, std::string text) {
  Push(session, Feed::kScreencast, std::move(text));
}

void FakeBridge::EndScreencast(std::string_view session) {
  Push(session, Feed::kScreencast, std::nullopt);
}

void FakeBridge::ServeStream(const Context& ctx, const RecordedRequest& r,
                             platform::HttpResponder& res, Feed feed) {
  std::string session = r.Param("session");
  {
    std::lock_guard lock(state_mu_);
    if (!FindLocked(session)) {
      Reply refusal = NotFound();
      (void)res.Send(refusal.status, refusal.content_type, refusal.body);
      return;
    }
  }
  res.Header().Set("Cache-Control", "no-cache");
  if (!res.StartStream(200, "text/event-stream")) return;

  // Declared before the lock, so destroyed after it is released: the callback takes state_mu_.
  platform::DoneHook wake = ctx.OnDone([this] {
    { std::lock_guard lock(state_mu_); }
    feeds_cv_.notify_all();
  });
  std::unique_lock lock(state_mu_);
  std::deque<std::optional<std::string>>& items = feeds_[{session, feed}];
  for (;;) {
    feeds_cv_.wait(lock, [&] { return ctx.Done() || !items.empty() || !FindLocked(session); });
    if (ctx.Done() || items.empty()) return;  // stopped, client gone, or session closed
    std::optional<std::string> item = std::move(items.front());
    items.pop_front();
    if (!item) return;
    lock.unlock();
    bool written = res.Write(*item).has_value();
    lock.lock();
    if (!written) return;
  }
}

}  // namespace vantorra::testing
