// The tab registry: the page tabs in the order they opened, the active one, and the session
// attached to each.
#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "internal/chromium/browser.h"
#include "internal/chromium/browser_internal.h"

namespace vantorra::chromium {

using detail::Obj;
using detail::Refused;
using detail::TextOf;
using platform::Fail;

Result<std::vector<Tab>> Browser::Tabs(const Context& ctx) {
  Result<json::Value> reply = connection_->Call(ctx, "Target.getTargets");
  if (!reply) return Fail(reply.error());
  std::vector<Tab> tabs;
  if (const json::Value* infos = reply->Find("targetInfos"); infos && infos->IsArray()) {
    for (const json::Value& info : infos->AsArray()) {
      if (TextOf(info, "type") != "page") continue;
      tabs.push_back(Tab{.id = TextOf(info, "targetId"),
                         .url = TextOf(info, "url"),
                         .title = TextOf(info, "title"),
                         .active = false,
                         .opener_id = TextOf(info, "openerId")});
    }
  }

  std::lock_guard lock(tabs_mu_);
  std::set<std::string> present;
  for (const Tab& t : tabs) {
    present.insert(t.id);
    if (!order_.contains(t.id)) order_[t.id] = next_order_++;
    if (!t.opener_id.empty()) openers_[t.id] = t.opener_id;
  }
  std::sort(tabs.begin(), tabs.end(),
            [&](const Tab& a, const Tab& b) { return order_[a.id] < order_[b.id]; });
  if (!active_.empty() && !present.contains(active_) && !tabs.empty()) {
    auto opener = openers_.find(active_);
    active_ = opener != openers_.end() && present.contains(opener->second) ? opener->second
                                                                           : tabs.front().id;
  }
  std::erase_if(order_, [&](const auto& e) { return !present.contains(e.first); });
  std::erase_if(openers_, [&](const auto& e) { return !present.contains(e.first); });
  std::erase_if(sessions_, [&](const auto& e) { return !present.contains(e.first); });
  for (Tab& t : tabs)
    t.active = t.id == active_;
  return tabs;
}

std::string Browser::ActiveTab() const {
  std::lock_guard lock(tabs_mu_);
  return active_;
}

Result<std::string> Browser::OpenTab(const Context& ctx) {
  Result<json::Value> reply =
      connection_->Call(ctx, "Target.createTarget", Obj({{"url", json::Value("about:blank")}}));
  if (!reply) return Fail(reply.error());
  std::string id = TextOf(*reply, "targetId");
  std::lock_guard lock(tabs_mu_);
  if (!order_.contains(id)) order_[id] = next_order_++;
  return id;
}

Result<void> Browser::ActivateTab(const Context& ctx, std::string_view id) {
  Result<std::vector<Tab>> tabs = Tabs(ctx);
  if (!tabs) return Fail(tabs.error());
  if (std::none_of(tabs->begin(), tabs->end(), [&](const Tab& t) { return t.id == id; })) {
    return Fail(std::string(kTabNotFound));
  }
  {
    std::lock_guard lock(tabs_mu_);
    active_ = std::string(id);
  }
  return bringToFront(ctx);
}

Result<void> Browser::CloseTab(const Context& ctx, std::string_view id) {
  Result<std::vector<Tab>> tabs = Tabs(ctx);
  if (!tabs) return Fail(tabs.error());
  if (std::none_of(tabs->begin(), tabs->end(), [&](const Tab& t) { return t.id == id; })) {
    return Fail(std::string(kTabNotFound));
  }
  bool was_active = ActiveTab() == id;
  if (auto r = connection_->Call(ctx, "Target.closeTarget", Obj({{"targetId", json::Value(id)}}));
      !r) {
    return Fail(Refused(r.error(), kTabNotFound));
  }
  for (;;) {
    tabs = Tabs(ctx);
    if (!tabs) return Fail(tabs.error());
    if (std::none_of(tabs->begin(), tabs->end(), [&](const Tab& t) { return t.id == id; })) break;
    if (auto waited = platform::pause(ctx, std::chrono::milliseconds(20)); !waited) {
      return Fail(waited.error());
    }
  }
  if (was_active && !tabs->empty()) return bringToFront(ctx);
  return {};
}

Result<std::string> Browser::activeSession(const Context& ctx) {
  for (int attempt = 0;; ++attempt) {
    std::string tab;
    {
      std::lock_guard lock(tabs_mu_);
      tab = active_;
      if (auto it = sessions_.find(tab); it != sessions_.end()) return it->second;
    }
    Result<std::string> session = attach(ctx, tab);
    if (session || attempt > 0 || !Alive() || ctx.Done()) return session;
    // The active tab may have gone: let Tabs choose the next one, then try once more.
    if (Result<std::vector<Tab>> tabs = Tabs(ctx); !tabs) return Fail(tabs.error());
  }
}

Result<std::string> Browser::attach(const Context& ctx, const std::string& tab) {
  std::lock_guard serial(attach_mu_);
  {
    std::lock_guard lock(tabs_mu_);
    if (auto it = sessions_.find(tab); it != sessions_.end()) return it->second;
  }
  if (tab.empty()) return Fail(std::string(kTabNotFound));
  Result<json::Value> reply =
      connection_->Call(ctx, "Target.attachToTarget",
                        Obj({{"targetId", json::Value(tab)}, {"flatten", json::Value(true)}}));
  if (!reply) return Fail(Refused(reply.error(), kTabNotFound));
  std::string session = TextOf(*reply, "sessionId");
  if (auto r = connection_->Call(ctx, "Page.enable", {}, session); !r) return Fail(r.error());
  if (auto r = connection_->Call(ctx, "Page.setLifecycleEventsEnabled",
                                 Obj({{"enabled", json::Value(true)}}), session);
      !r) {
    return Fail(r.error());
  }
  std::lock_guard lock(tabs_mu_);
  sessions_[tab] = session;
  return session;
}

Result<void> Browser::bringToFront(const Context& ctx) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  if (auto r = connection_->Call(ctx, "Page.bringToFront", {}, *session); !r) {
    return Fail(r.error());
  }
  return {};
}

}  // namespace vantorra::chromium
