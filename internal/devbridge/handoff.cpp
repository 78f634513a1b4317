#include "internal/devbridge/handoff.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "internal/platform/json_binding.h"
#include "internal/platform/utf8.h"

namespace vantorra::devbridge {

namespace json = platform::json;
using platform::Fail;

namespace {

// {"handoff": <handoff>} with `owner` first when given.
std::string HandoffData(const contract::Handoff& handoff, std::string_view owner = {}) {
  json::OrderedObject o;
  if (!owner.empty()) o.Add("owner", std::string(owner));
  o.Add("handoff", handoff);
  Result<std::string> text = o.Encode();
  return text ? std::move(*text) : std::string("{}");
}

bool Editable(const chromium::NodeInfo& target) {
  if (target.tag == "input" || target.tag == "textarea" || target.tag == "select") return true;
  if (target.role == "textbox" || target.role == "searchbox" || target.role == "combobox") {
    return true;
  }
  return std::ranges::any_of(target.attributes, [](const auto& a) {
    return a.first == "contenteditable" && a.second != "false";
  });
}

std::string AttributeOf(const chromium::NodeInfo& target, std::string_view name) {
  for (const auto& [key, value] : target.attributes) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace

// --- SessionHandoff ------------------------------------------------------------------------------

SessionHandoff::SessionHandoff(platform::Clock::duration second) : second_(second) {}

SessionHandoff::~SessionHandoff() {
  std::optional<Expiry> expiry;
  {
    std::lock_guard lock(mu_);
    expiry = std::move(expiry_);
    expiry_.reset();
  }
  Release(std::move(expiry));
}

void SessionHandoff::Release(std::optional<Expiry> expiry) {
  if (!expiry) return;
  expiry->hook.Reset();  // waits for a callback running now; it takes mu_, so never under mu_
  expiry->timer.cancel();
}

Result<contract::Handoff> SessionHandoff::Open(std::string id, std::string reason, std::string mode,
                                               std::int64_t ttl_seconds, platform::Time now) {
  std::unique_lock lock(mu_);
  if (closed_) return Fail("session_not_ready");
  expireIfDueLocked();
  if (open_) return Fail("handoff_active");
  const platform::Clock::duration ttl = second_ * ttl_seconds;
  contract::Handoff handoff{
      .ID = std::move(id),
      .Reason = std::move(reason),
      .Mode = std::move(mode),
      .Since = now,
      .ExpiresAt = now.Add(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(ttl_seconds)))};
  open_ = handoff;
  owner_ = contract::kOwnerAgent;
  deadline_ = platform::Clock::now() + ttl;
  const std::uint64_t generation = ++generation_;
  log_.clear();
  std::optional<Expiry> replaced = std::move(expiry_);
  expiry_.reset();

  // The timer's callback takes mu_: it is registered, and a replaced one released, without mu_.
  platform::WithCancelResult timer = platform::WithDeadline(Context::Background(), deadline_);
  lock.unlock();
  Release(std::move(replaced));
  platform::DoneHook hook = timer.ctx.OnDone([this, generation] { onExpiry(generation); });
  lock.lock();
  if (generation_ == generation && open_) {
    expiry_ = Expiry{.timer = std::move(timer), .hook = std::move(hook)};
    return handoff;
  }
  lock.unlock();  // the handoff already ended: its timer goes
  Release(Expiry{.timer = std::move(timer), .hook = std::move(hook)});
  return handoff;
}

Result<contract::Handoff> SessionHandoff::Resume(std::string_view id) {
  std::optional<Expiry> expiry;
  contract::Handoff handoff;
  {
    std::lock_guard lock(mu_);
    expireIfDueLocked();
    if (!open_ || open_->ID != id) return Fail("conflict", "no such open handoff");
    handoff = *open_;
    expiry = closeLocked(/*expired=*/false);
  }
  Release(std::move(expiry));
  return handoff;
}

Result<bool> SessionHandoff::TakeInput(std::string_view id) {
  std::lock_guard lock(mu_);
  expireIfDueLocked();
  if (!open_ || open_->ID != id) return Fail("conflict", "no such open handoff");
  if (owner_ == contract::kOwnerHuman) return false;
  owner_ = contract::kOwnerHuman;
  publishLocked("owner_changed", HandoffData(*open_, contract::kOwnerHuman));
  return true;
}

std::string SessionHandoff::Owner() {
  std::lock_guard lock(mu_);
  expireIfDueLocked();
  return owner_;
}

std::optional<contract::Handoff> SessionHandoff::Current() {
  std::lock_guard lock(mu_);
  expireIfDueLocked();
  return open_;
}

void SessionHandoff::Publish(std::string_view event, std::string data) {
  std::lock_guard lock(mu_);
  publishLocked(event, std::move(data));
}

void SessionHandoff::PublishWhileHuman(std::string_view event, std::string_view reason) {
  std::lock_guard lock(mu_);
  expireIfDueLocked();
  if (!open_ || owner_ != contract::kOwnerHuman) return;
  json::OrderedObject o;
  if (!reason.empty()) o.Add("reason", std::string(reason));
  o.Add("handoff", *open_);
  Result<std::string> data = o.Encode();
  publishLocked(event, data ? std::move(*data) : std::string("{}"));
}

void SessionHandoff::publishLocked(std::string_view event, std::string data) {
  log_.push_back(
      LoggedEvent{.ID = next_event_++, .Event = std::string(event), .Data = std::move(data)});
  if (log_.size() > kMaxLoggedEvents) log_.pop_front();
  changed_.notify_all();
}

Result<std::vector<LoggedEvent>> SessionHandoff::Next(const Context& ctx, std::int64_t after) {
  // Declared before the lock, so released after it: its callback takes mu_.
  platform::DoneHook wake = ctx.OnDone([this] {
    { std::lock_guard lock(mu_); }
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Fail("session_closed");
    if (Result<void> alive = ctx.Err(); !alive) return Fail(alive.error());
    expireIfDueLocked();
    std::vector<LoggedEvent> out;
    for (const LoggedEvent& e : log_) {
      if (e.ID > after) out.push_back(e);
    }
    if (!out.empty()) return out;
    if (open_) {
      changed_.wait_until(lock, deadline_);
    } else {
      changed_.wait(lock);
    }
  }
}

void SessionHandoff::Close() {
  std::optional<Expiry> expiry;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_.reset();
    owner_ = contract::kOwnerAgent;
    expiry = std::move(expiry_);
    expiry_.reset();
    changed_.notify_all();
  }
  Release(std::move(expiry));
}

void SessionHandoff::expireIfDueLocked() {
  if (!open_ || platform::Clock::now() < deadline_) return;
  // The expiry stays in place: it is the one calling here, or it ends with the next handoff.
  std::optional<Expiry> expiry = closeLocked(/*expired=*/true);
  if (expiry) expiry_ = std::move(expiry);
}

std::optional<SessionHandoff::Expiry> SessionHandoff::closeLocked(bool expired) {
  const contract::Handoff handoff = *open_;
  open_.reset();
  if (expired) publishLocked("handoff_expired", HandoffData(handoff));
  owner_ = contract::kOwnerAgent;
  publishLocked("owner_changed", HandoffData(handoff, contract::kOwnerAgent));
  std::optional<Expiry> expiry = std::move(expiry_);
  expiry_.reset();
  return expiry;
}

void SessionHandoff::onExpiry(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation != generation_) return;
  expireIfDueLocked();
}

// --- Recorder ------------------------------------------------------------------------------------

void Recorder::Start(bool capture_values, bool main_frame_only, std::int64_t max_events,
                     std::string url) {
  std::lock_guard lock(mu_);
  typing_.reset();
  active_ = true;
  capture_values_ = capture_values;
  main_frame_only_ = main_frame_only;
  max_events_ = max_events;
  count_ = 0;
  url_ = std::move(url);
}

void Recorder::Stop() {
  std::lock_guard lock(mu_);
  flushLocked();
  active_ = false;
}

bool Recorder::Active() {
  std::lock_guard lock(mu_);
  return active_;
}

bool Recorder::acceptsLocked(const chromium::NodeInfo& target) const {
  return active_ && (target.main_frame || !main_frame_only_);
}

Recorder::Event Recorder::eventLocked(std::string_view actor, std::string kind,
                                      const chromium::NodeInfo& target) {
  Event e{.ts = platform::Time::Now().UTC(),
          .actor = std::string(actor),
          .kind = std::move(kind),
          .url = url_,
          .node = target.node};
  if (!target.main_frame) {
    auto [it, added] =
        frames_.try_emplace(target.frame_id, static_cast<std::int64_t>(frames_.size()) + 1);
    e.frame = it->second;
  }
  // What names the element, never its value.
  e.target.emplace_back("tag", json::Value(target.tag));
  for (std::string_view name : {"id", "name", "type"}) {
    if (std::string v = AttributeOf(target, name); !v.empty()) {
      e.target.emplace_back(std::string(name), json::Value(std::move(v)));
    }
  }
  if (!target.role.empty()) e.target.emplace_back("role", json::Value(target.role));
  if (!target.name.empty()) {
    e.target.emplace_back("label",
                          json::Value(platform::TruncateUtf8(target.name, kMaxLabelBytes)));
  }
  if (Editable(target)) e.target.emplace_back("editable", json::Value(true));
  return e;
}

void Recorder::addLocked(Event event) {
  if (count_ >= max_events_) return;
  ++count_;
  event.seq = next_seq_++;
  events_.push_back(std::move(event));
  if (events_.size() > kMaxKeptEvents) events_.pop_front();
}

void Recorder::flushLocked() {
  if (!typing_) return;
  Event typed = std::move(*typing_);
  typing_.reset();
  addLocked(std::move(typed));
}

void Recorder::Click(std::string_view actor, const chromium::NodeInfo& target) {
  std::lock_guard lock(mu_);
  if (!acceptsLocked(target)) return;
  flushLocked();
  addLocked(eventLocked(actor, "click", target));
}

void Recorder::Typed(std::string_view actor, const chromium::NodeInfo& target,
                     std::string_view text) {
  std::lock_guard lock(mu_);
  if (!acceptsLocked(target) || text.empty()) return;
  if (typing_ && (typing_->node != target.node || typing_->actor != actor)) flushLocked();
  if (!typing_) {
    typing_ = eventLocked(actor, "type", target);
    typing_->redacted = !capture_values_;
  }
  if (capture_values_) typing_->value += text;
}

void Recorder::Erased(const chromium::NodeInfo& target) {
  std::lock_guard lock(mu_);
  if (!typing_ || typing_->node != target.node) return;
  std::string& value = typing_->value;
  while (!value.empty()) {
    const bool continuation = (static_cast<unsigned char>(value.back()) & 0xC0) == 0x80;
    value.pop_back();
    if (!continuation) break;
  }
}

void Recorder::Key(std::string_view actor, const chromium::NodeInfo& target, std::string_view key) {
  std::lock_guard lock(mu_);
  if (!acceptsLocked(target)) return;
  flushLocked();
  Event e = eventLocked(actor, "key", target);
  e.target.emplace_back("key", json::Value(key));
  addLocked(std::move(e));
}

void Recorder::Navigated(std::string_view actor, std::string url) {
  std::lock_guard lock(mu_);
  if (url == url_) return;
  url_ = std::move(url);
  if (!active_) return;
  flushLocked();
  addLocked(Event{.ts = platform::Time::Now().UTC(),
                  .actor = std::string(actor),
                  .kind = "navigation",
                  .url = url_});
}

std::string Recorder::Page(std::int64_t after, std::size_t limit) {
  std::lock_guard lock(mu_);
  flushLocked();
  std::string out = R"({"events":[)";
  std::size_t n = 0;
  for (const Event& e : events_) {
    if (e.seq <= after) continue;
    if (n == limit) break;
    json::OrderedObject data;
    data.Add("seq", e.seq)
        .Add("ts", e.ts)
        .Add("actor", e.actor)
        .Add("kind", e.kind)
        .Add("frame", e.frame)
        .Add("url", e.url);
    if (!e.target.empty()) data.Add("target", json::Value(e.target));
    if (!e.value.empty()) data.Add("value", e.value);
    data.Add("value_redacted", e.redacted);
    Result<std::string> text = data.Encode();
    if (!text) continue;
    if (n++ > 0) out += ',';
    out += R"({"seq":)" + std::to_string(e.seq) + R"(,"type":"recording","data":)" + *text + "}";
  }
  return out + "]}";
}

}  // namespace vantorra::devbridge
