// Browser: the launch, the close and the dispatch of the connection's events. The operations
// live beside it: browser_tabs.cpp, browser_page.cpp, browser_elements.cpp,
// browser_screencast.cpp and browser_interception.cpp.
#include "internal/chromium/browser.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/chromium/browser_internal.h"

namespace vantorra::chromium {

namespace fs = std::filesystem;
using detail::Obj;
using detail::TextOf;
using platform::Fail;

namespace {

// "http://127.0.0.1:<port>" with a port of 1 to 65535 written without leading zeros.
bool LoopbackOrigin(std::string_view origin) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!origin.starts_with(kPrefix)) return false;
  const std::string_view port = origin.substr(kPrefix.size());
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoi(std::string(port)) <= 65535;
}

}  // namespace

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
}

Browser::~Browser() {
  Close();
}

Result<std::unique_ptr<Browser>> Browser::Launch(const Context& ctx, LaunchOptions options) {
  if (auto alive = ctx.Err(); !alive) return Fail(alive.error());
  for (const std::string& origin : options.loopback_origins) {
    if (!LoopbackOrigin(origin)) return Fail(std::string(kLaunchOptionsInvalid), origin);
  }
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
  if (Result<void> started = connection_->Start(); !started) return started;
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
  // The browser keeps its singleton socket in a folder of its own in TMPDIR, named by a link in
  // the profile; a killed browser cannot remove it, so it goes here, before the profile.
  std::error_code link_error;
  const fs::path socket = fs::read_symlink(profile_ / "SingletonSocket", link_error);
  if (!link_error && socket.is_absolute() &&
      socket.parent_path().filename().string().starts_with("org.chromium.Chromium.")) {
    std::error_code ec;
    fs::remove_all(socket.parent_path(), ec);
  }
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
  {
    std::lock_guard lock(taps_mu_);
    for (EventTap* tap : taps_) {
      if (tap->method_ == event.method) tap->fn_(event);
    }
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

}  // namespace vantorra::chromium
