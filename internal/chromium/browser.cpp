#include "internal/chromium/browser.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/chromium/sites.h"
#include "internal/platform/encoding.h"

namespace vantorra::chromium {

namespace fs = std::filesystem;
using platform::Fail;

namespace {

// Page functions, called with `this` bound to the element.

// The element's centre in the viewport after scrolling it into view, or null when it has no
// box.
constexpr std::string_view kCentreFunction = R"(function() {
  if (!this.isConnected) return null;
  this.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
  const r = this.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  return [r.left + r.width / 2, r.top + r.height / 2];
})";

// Focuses an editable element and, when asked, selects its content; false when the element
// cannot take text.
constexpr std::string_view kFocusFunction = R"(function(clear) {
  const editable = this.isContentEditable ||
      ((this instanceof HTMLInputElement || this instanceof HTMLTextAreaElement) &&
       !this.readOnly && !this.disabled);
  if (!this.isConnected || !editable) return false;
  this.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
  this.focus();
  const active = document.activeElement;
  if (active !== this && !this.contains(active)) return false;
  if (clear) {
    if (this.isContentEditable) {
      const range = document.createRange();
      range.selectNodeContents(this);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    } else {
      this.select();
    }
  }
  return true;
})";

// A text node stands for its parent element.
constexpr std::string_view kElementFunction =
    "function() { return this.nodeType === 1 ? this : this.parentElement; }";

// Whether the element is a file input, and whether it takes several files.
constexpr std::string_view kFileInputFunction = R"(function() {
  const file = this instanceof HTMLInputElement && this.type === 'file';
  return {file, multiple: file && this.multiple};
})";

// What a file input holds: the number of files and each file's SHA-256 as the page reads it.
constexpr std::string_view kFileDigestsFunction = R"(async function() {
  const files = Array.from(this.files || []);
  if (!(self.crypto && crypto.subtle)) return {selected: files.length, sha256: null};
  const sha256 = [];
  for (const file of files) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await file.arrayBuffer()));
    sha256.push(Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''));
  }
  return {selected: files.length, sha256};
})";

std::string TextOf(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m && m->IsString() ? m->AsString() : std::string();
}

json::Value Obj(json::Object members) {
  return json::Value(std::move(members));
}

// A command refused by the browser means, for the operations that name a target, that the
// target is not there (any more).
platform::Error Refused(const platform::Error& e, std::string_view code) {
  if (e == kCommandFailed) return platform::Error(std::string(code), e.detail());
  return e;
}

// The value of a RemoteObject (Runtime.evaluate, Runtime.callFunctionOn) or kScriptFailed.
Result<json::Value> ValueOf(const json::Value& reply) {
  if (const json::Value* ex = reply.Find("exceptionDetails"); ex && !ex->IsNull()) {
    std::string detail = TextOf(*ex, "text");
    if (const json::Value* e = ex->Find("exception")) {
      if (std::string cls = TextOf(*e, "className"); !cls.empty()) detail += " " + cls;
    }
    return Fail(std::string(kScriptFailed), detail);
  }
  const json::Value* result = reply.Find("result");
  if (!result) return json::Value();
  if (const json::Value* v = result->Find("value")) return *v;
  return json::Value();  // undefined, or a value JSON cannot hold
}

}  // namespace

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
      if (browser_.events_closed_) return Fail(std::string(kBrowserClosed));
      if (ctx.Done()) return Fail(ctx.Err().error());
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

std::vector<std::string> BrowserFlags(const LaunchOptions& options) {
  std::vector<std::string> flags = {
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-default-browser-check",
      "--disable-default-apps",
      "--disable-extensions",
      "--mute-audio",
      "--hide-scrollbars",
      "--password-store=basic",
      "--window-size=" + std::to_string(options.window_width) + "," +
          std::to_string(options.window_height),
  };
  flags.insert(flags.end(), options.extra_args.begin(), options.extra_args.end());
  return flags;
}

Browser::Browser(LaunchOptions options, fs::path profile, std::unique_ptr<BrowserProcess> process)
    : options_(std::move(options)), profile_(std::move(profile)), process_(std::move(process)) {
  EventListener& listener = *this;  // a private base: converted here, inside the class
  connection_ = std::make_unique<Connection>(*process_, listener);
  connection_->Start();
}

Browser::~Browser() {
  Close();
}

Result<std::unique_ptr<Browser>> Browser::Launch(const Context& ctx, LaunchOptions options) {
  if (auto alive = ctx.Err(); !alive) return Fail(alive.error());
  Result<fs::path> profile = MakePrivateDirectory(options.profile_parent, "vantorra-chromium-");
  if (!profile) return Fail(profile.error());

  std::vector<std::string> args = BrowserFlags(options);
  args.push_back("--remote-debugging-pipe");
  args.push_back("--user-data-dir=" + profile->string());
  args.push_back("about:blank");
  Result<std::unique_ptr<BrowserProcess>> process = StartBrowserProcess(
      ProcessSpec{.executable = options.executable, .args = args, .log_path = options.log_path});
  if (!process) {
    std::error_code ec;
    fs::remove_all(*profile, ec);
    return Fail(process.error());
  }
  std::unique_ptr<Browser> browser(
      new Browser(std::move(options), std::move(*profile), std::move(*process)));
  if (Result<void> started = browser->start(ctx); !started) {
    browser->Close();
    return Fail(started.error());
  }
  return browser;
}

Result<void> Browser::start(const Context& ctx) {
  json::Value patterns(json::Array{Obj({{"urlPattern", json::Value("*")}})});
  if (auto r = connection_->Call(ctx, "Fetch.enable", Obj({{"patterns", patterns}})); !r) {
    return Fail(r.error());
  }
  Result<std::vector<Tab>> tabs = Tabs(ctx);
  if (!tabs) return Fail(tabs.error());
  if (tabs->empty()) {
    if (Result<std::string> opened = OpenTab(ctx); !opened) return Fail(opened.error());
    if (auto again = Tabs(ctx); !again) return Fail(again.error());
  }
  {
    std::lock_guard lock(tabs_mu_);
    if (active_.empty() && !order_.empty()) {
      active_ = std::min_element(order_.begin(), order_.end(), [](const auto& a, const auto& b) {
                  return a.second < b.second;
                })->first;
    }
  }
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  return {};
}

void Browser::Close() {
  std::lock_guard lock(close_mu_);
  if (closed_) return;
  closed_ = true;
  process_->Kill();
  connection_->Shutdown();
  process_->Reap(std::chrono::seconds(5));
  // Helpers of the browser may still be ending: try a few times.
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::error_code ec;
    fs::remove_all(profile_, ec);
    if (!fs::exists(profile_, ec) && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Browser::Alive() const {
  return !connection_->Closed();
}

int Browser::ProcessId() const {
  return process_->Pid();
}

// --- Events (the connection's event thread) ----------------------------------------------------

void Browser::OnEvent(const Event& event) {
  if (event.method == "Fetch.requestPaused") {
    answerRequest(event);
    return;
  }
  if (event.method == "Page.screencastFrame") {
    forwardFrame(event);
    return;
  }
  if (event.method == "Target.detachedFromTarget") {
    std::string session = TextOf(event.params, "sessionId");
    std::lock_guard lock(tabs_mu_);
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second == session; });
    return;
  }
  bool delivered = false;
  {
    std::lock_guard lock(watch_mu_);
    for (Watch* w : watches_) {
      if (w->Matches(event)) {
        w->Add(event.params);
        delivered = true;
      }
    }
  }
  if (delivered) watch_cv_.notify_all();
}

void Browser::OnClosed() {
  {
    std::lock_guard lock(watch_mu_);
    events_closed_ = true;
  }
  watch_cv_.notify_all();
  std::lock_guard lock(cast_mu_);
  if (cast_frames_) cast_frames_->Close();
}

void Browser::answerRequest(const Event& event) {
  std::string id = TextOf(event.params, "requestId");
  std::string url;
  std::string method;
  if (const json::Value* request = event.params.Find("request")) {
    url = TextOf(*request, "url");
    method = TextOf(*request, "method");
  }
  SiteAnswer answer = options_.sites.empty() ? SiteAnswer{.refusal = "BlockedByClient"}
                                             : AnswerSiteRequest(options_.sites, method, url);
  if (!answer.refusal.empty()) {
    (void)connection_->Post(
        "Fetch.failRequest",
        Obj({{"requestId", json::Value(id)}, {"errorReason", json::Value(answer.refusal)}}),
        event.session);
    return;
  }
  json::Array headers{
      Obj({{"name", json::Value("Content-Type")}, {"value", json::Value(answer.content_type)}}),
      Obj({{"name", json::Value("Cache-Control")}, {"value", json::Value("no-store")}}),
  };
  (void)connection_->Post("Fetch.fulfillRequest",
                          Obj({{"requestId", json::Value(id)},
                               {"responseCode", json::Value(answer.status)},
                               {"responseHeaders", json::Value(std::move(headers))},
                               {"body", json::Value(platform::Base64Encode(answer.body))}}),
                          event.session);
}

void Browser::forwardFrame(const Event& event) {
  if (const json::Value* ack = event.params.Find("sessionId")) {
    (void)connection_->Post("Page.screencastFrameAck", Obj({{"sessionId", *ack}}), event.session);
  }
  Result<std::string> data = platform::Base64Decode(TextOf(event.params, "data"));
  if (!data) return;
  std::lock_guard lock(cast_mu_);
  if (!cast_frames_ || event.session != cast_session_) return;
  (void)cast_frames_->TrySend(ScreencastFrame{.data = std::move(*data), .format = cast_format_});
}

// --- Tabs --------------------------------------------------------------------------------------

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

// --- Page operations ---------------------------------------------------------------------------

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

Result<json::Value> Browser::callOn(const Context& ctx, const std::string& session,
                                    const std::string& object, std::string_view function,
                                    json::Array args, bool await_promise) {
  json::Array arguments;
  for (json::Value& a : args)
    arguments.push_back(Obj({{"value", std::move(a)}}));
  Result<json::Value> reply =
      connection_->Call(ctx, "Runtime.callFunctionOn",
                        Obj({{"objectId", json::Value(object)},
                             {"functionDeclaration", json::Value(function)},
                             {"arguments", json::Value(std::move(arguments))},
                             {"returnByValue", json::Value(true)},
                             {"awaitPromise", json::Value(await_promise)}}),
                        session);
  if (!reply) return Fail(reply.error());
  return ValueOf(*reply);
}

Result<std::string> Browser::resolve(const Context& ctx, const std::string& session,
                                     const Element& element) {
  // The caller releases the returned object (Runtime.releaseObject) when it is done with it.
  std::string object;
  if (!element.selector.empty()) {
    std::string expression = "document.querySelector(";
    json::AppendString(expression, element.selector);
    expression += ")";
    Result<json::Value> reply = connection_->Call(
        ctx, "Runtime.evaluate",
        Obj({{"expression", json::Value(expression)}, {"returnByValue", json::Value(false)}}),
        session);
    if (!reply) return Fail(reply.error());
    if (const json::Value* ex = reply->Find("exceptionDetails"); ex && !ex->IsNull()) {
      return Fail(std::string(kSelectorInvalid));
    }
    const json::Value* result = reply->Find("result");
    object = result ? TextOf(*result, "objectId") : std::string();
    if (object.empty()) return Fail(std::string(kElementNotFound));
    return object;
  }
  if (element.node <= 0) return Fail(std::string(kElementNotFound));
  Result<json::Value> reply = connection_->Call(
      ctx, "DOM.resolveNode", Obj({{"backendNodeId", json::Value(element.node)}}), session);
  if (!reply) return Fail(Refused(reply.error(), kElementNotFound));
  const json::Value* node = reply->Find("object");
  object = node ? TextOf(*node, "objectId") : std::string();
  if (object.empty()) return Fail(std::string(kElementNotFound));
  Result<json::Value> as_element =
      connection_->Call(ctx, "Runtime.callFunctionOn",
                        Obj({{"objectId", json::Value(object)},
                             {"functionDeclaration", json::Value(kElementFunction)},
                             {"returnByValue", json::Value(false)}}),
                        session);
  (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(object)}}),
                          session);
  if (!as_element) return Fail(as_element.error());
  const json::Value* result = as_element->Find("result");
  object = result ? TextOf(*result, "objectId") : std::string();
  if (object.empty()) return Fail(std::string(kElementNotFound));
  return object;
}

Result<void> Browser::Click(const Context& ctx, const Element& element) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<std::string> object = resolve(ctx, *session, element);
  if (!object) return Fail(object.error());
  Result<json::Value> centre = callOn(ctx, *session, *object, kCentreFunction);
  (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(*object)}}),
                          *session);
  if (!centre) return Fail(centre.error());
  if (!centre->IsArray() || centre->AsArray().size() != 2 || !centre->AsArray()[0].IsNumber() ||
      !centre->AsArray()[1].IsNumber()) {
    return Fail(std::string(kElementNotVisible));
  }
  double x = centre->AsArray()[0].ToDouble();
  double y = centre->AsArray()[1].ToDouble();
  struct Step {
    std::string_view type;
    int buttons;
  };
  for (Step step : {Step{"mouseMoved", 0}, Step{"mousePressed", 1}, Step{"mouseReleased", 0}}) {
    json::Object params{{"type", json::Value(step.type)},
                        {"x", json::Value(x)},
                        {"y", json::Value(y)},
                        {"buttons", json::Value(step.buttons)}};
    if (step.type != "mouseMoved") {
      params.emplace_back("button", json::Value("left"));
      params.emplace_back("clickCount", json::Value(1));
    }
    if (auto r =
            connection_->Call(ctx, "Input.dispatchMouseEvent", Obj(std::move(params)), *session);
        !r) {
      return Fail(r.error());
    }
  }
  return {};
}

Result<void> Browser::Type(const Context& ctx, const Element& element, std::string_view text,
                           bool clear) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<std::string> object = resolve(ctx, *session, element);
  if (!object) return Fail(object.error());
  Result<json::Value> focused =
      callOn(ctx, *session, *object, kFocusFunction, json::Array{json::Value(clear)});
  (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(*object)}}),
                          *session);
  if (!focused) return Fail(focused.error());
  if (!focused->IsBool() || !focused->AsBool()) return Fail(std::string(kElementNotEditable));
  if (!text.empty()) {
    if (auto r = connection_->Call(ctx, "Input.insertText", Obj({{"text", json::Value(text)}}),
                                   *session);
        !r) {
      return Fail(r.error());
    }
    return {};
  }
  if (!clear) return {};
  for (std::string_view type : {"rawKeyDown", "keyUp"}) {
    if (auto r = connection_->Call(ctx, "Input.dispatchKeyEvent",
                                   Obj({{"type", json::Value(type)},
                                        {"key", json::Value("Backspace")},
                                        {"code", json::Value("Backspace")},
                                        {"windowsVirtualKeyCode", json::Value(8)}}),
                                   *session);
        !r) {
      return Fail(r.error());
    }
  }
  return {};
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

Result<FileSelection> Browser::SetFiles(const Context& ctx, const Element& element,
                                        const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    std::error_code ec;
    if (!fs::path(p).is_absolute() || !fs::is_regular_file(p, ec)) {
      return Fail(std::string(kFileInputRefused), "not a readable file");
    }
  }
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<std::string> object = resolve(ctx, *session, element);
  if (!object) return Fail(object.error());
  auto release = [&] {
    (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(*object)}}),
                            *session);
  };
  Result<json::Value> input = callOn(ctx, *session, *object, kFileInputFunction);
  if (!input) {
    release();
    return Fail(input.error());
  }
  auto flag = [&](std::string_view key) {
    const json::Value* v = input->Find(key);
    return v && v->IsBool() && v->AsBool();
  };
  if (!flag("file")) {
    release();
    return Fail(std::string(kElementNotFileInput));
  }
  if (paths.size() > 1 && !flag("multiple")) {
    release();
    return Fail(std::string(kFileInputRefused), "several files for a single-file input");
  }
  json::Array files;
  for (const std::string& p : paths)
    files.emplace_back(p);
  if (auto r = connection_->Call(
          ctx, "DOM.setFileInputFiles",
          Obj({{"files", json::Value(std::move(files))}, {"objectId", json::Value(*object)}}),
          *session);
      !r) {
    release();
    return Fail(Refused(r.error(), kFileInputRefused));
  }
  Result<json::Value> held =
      callOn(ctx, *session, *object, kFileDigestsFunction, {}, /*await_promise=*/true);
  release();
  if (!held) return Fail(held.error());
  FileSelection out;
  if (const json::Value* n = held->Find("selected"); n && n->IsNumber()) {
    out.selected = static_cast<std::int64_t>(n->ToDouble());
  }
  if (const json::Value* list = held->Find("sha256"); list && list->IsArray()) {
    for (const json::Value& h : list->AsArray()) {
      if (h.IsString()) out.sha256.push_back(h.AsString());
    }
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

Result<std::unique_ptr<Screencast>> Browser::StartScreencast(const Context& ctx,
                                                             ScreencastOptions options) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  auto frames = std::make_shared<platform::Channel<ScreencastFrame>>(options.buffered_frames);
  {
    std::lock_guard lock(cast_mu_);
    if (!cast_session_.empty()) return Fail(std::string(kScreencastBusy));
    cast_session_ = *session;
    cast_frames_ = frames;
    cast_format_ = options.format;
  }
  json::Object params{{"format", json::Value(options.format)},
                      {"everyNthFrame", json::Value(std::max(1, options.every_nth_frame))}};
  if (options.format == "jpeg") params.emplace_back("quality", json::Value(options.quality));
  if (options.max_width > 0) params.emplace_back("maxWidth", json::Value(options.max_width));
  if (options.max_height > 0) params.emplace_back("maxHeight", json::Value(options.max_height));
  if (auto r = connection_->Call(ctx, "Page.startScreencast", Obj(std::move(params)), *session);
      !r) {
    std::lock_guard lock(cast_mu_);
    cast_session_.clear();
    cast_frames_.reset();
    return Fail(r.error());
  }
  return std::unique_ptr<Screencast>(new Screencast(*this, *session, std::move(frames)));
}

Screencast::~Screencast() {
  (void)browser_.connection_->Post("Page.stopScreencast", {}, session_);
  {
    std::lock_guard lock(browser_.cast_mu_);
    if (browser_.cast_frames_ == frames_) {
      browser_.cast_session_.clear();
      browser_.cast_frames_.reset();
    }
  }
  frames_->Close();
}

Result<ScreencastFrame> Screencast::Next(const Context& ctx) {
  Result<ScreencastFrame> frame = frames_->Receive(ctx);
  if (!frame && frame.error() == platform::kChannelClosed) {
    return Fail(std::string(kScreencastStopped));
  }
  return frame;
}

}  // namespace vantorra::chromium
