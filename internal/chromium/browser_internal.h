// What the Browser's sources share (browser.cpp and the browser_*.cpp beside it): the helpers
// that read and build protocol values, and Browser::Watch, which collects the events a page
// operation waits for. Private to internal/chromium: nothing outside the package includes it.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "internal/chromium/browser.h"

namespace vantorra::chromium {

namespace detail {

// The string member `key` of `v`, or "" when it is absent or not a string.
inline std::string TextOf(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m && m->IsString() ? m->AsString() : std::string();
}

inline json::Value Obj(json::Object members) {
  return json::Value(std::move(members));
}

// A command refused by the browser means, for the operations that name a target, that the
// target is not there (any more).
inline platform::Error Refused(const platform::Error& e, std::string_view code) {
  if (e == kCommandFailed) return platform::Error(std::string(code), e.detail());
  return e;
}

// The value of a RemoteObject (Runtime.evaluate, Runtime.callFunctionOn) or kScriptFailed.
inline Result<json::Value> ValueOf(const json::Value& reply) {
  if (const json::Value* ex = reply.Find("exceptionDetails"); ex && !ex->IsNull()) {
    std::string detail = TextOf(*ex, "text");
    if (const json::Value* e = ex->Find("exception")) {
      if (std::string cls = TextOf(*e, "className"); !cls.empty()) detail += " " + cls;
    }
    return platform::Fail(std::string(kScriptFailed), detail);
  }
  const json::Value* result = reply.Find("result");
  if (!result) return json::Value();
  if (const json::Value* v = result->Find("value")) return *v;
  return json::Value();  // undefined, or a value JSON cannot hold
}

}  // namespace detail

// Collects the events of one method on one session until a waiter finds the one it wants.
class Browser::Watch {
 public:
  Watch(Browser& browser, std::string session, std::string method)
      : browser_(browser), session_(std::move(session)), method_(std::move(method)) {
    std::lock_guard lock(browser_.watch_mu_);
    browser_.watches_.push_back(this);
  }
  ~Watch() {
    std::lock_guard lock(browser_.watch_mu_);
    std::erase(browser_.watches_, this);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The params of the first collected event that `match` accepts; earlier ones are dropped.
  // kBrowserClosed when the pipe ends first, or the context's code.
  template <class Match>
  Result<json::Value> Wait(const Context& ctx, Match match) {
    // Declared before the lock: reset after it is released, since its callback takes the lock.
    platform::DoneHook wake = ctx.OnDone([this] {
      { std::lock_guard lock(browser_.watch_mu_); }
      browser_.watch_cv_.notify_all();
    });
    std::unique_lock lock(browser_.watch_mu_);
    for (;;) {
      while (!events_.empty()) {
        json::Value params = std::move(events_.front());
        events_.pop_front();
        if (match(params)) return params;
      }
      if (browser_.events_closed_) return platform::Fail(std::string(kBrowserClosed));
      if (ctx.Done()) return platform::Fail(ctx.Err().error());
      browser_.watch_cv_.wait(lock);
    }
  }

  bool Matches(const Event& e) const { return e.session == session_ && e.method == method_; }
  void Add(const json::Value& params) { events_.push_back(params); }  // under watch_mu_

 private:
  Browser& browser_;
  const std::string session_;
  const std::string method_;
  std::deque<json::Value> events_;  // guarded by browser_.watch_mu_
};

}  // namespace vantorra::chromium
