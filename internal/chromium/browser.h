// A headless Chromium driven through the DevTools protocol over --remote-debugging-pipe: one
// browser process with a fresh private profile folder (removed at Close), its tabs, and the
// page operations of the development bridge. The browser loads only the local sites (sites.h):
// request interception serves them and refuses every other request.
//
//   Result<std::unique_ptr<Browser>> b = Browser::Launch(ctx, {.sites = "testdata/sites"});
//   (*b)->Navigate(ctx, "https://seller-br.tiktok.com/order/");       // waits for "load"
//   Result<json::Value> v = (*b)->Evaluate(ctx, "document.title");
//   (*b)->Click(ctx, Element::BySelector("#search"));
//   (*b)->Close();                                                      // or its destructor
//
// Page operations act on the active tab, the one the browser drives (the first tab after the
// launch; ActivateTab changes it). Every operation takes a Context and returns when it ends;
// when the browser process dies, every pending and later operation fails with "browser_closed"
// as soon as its pipe ends, never hangs. All operations are safe to call from several threads at
// once, Close included; a caller that needs several operations to follow each other without
// interleaving (navigate, then read) serialises them itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/chromium/connection.h"
#include "internal/chromium/process.h"
#include "internal/platform/channel.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace vantorra::chromium {

// Codes of Browser, besides kBrowserClosed and kCommandFailed (connection.h), the context's
// codes, "profile_unavailable" and kProcessStartFailed (process.h).
inline constexpr std::string_view kTabNotFound = "tab_not_found";
inline constexpr std::string_view kNavigationFailed = "navigation_failed";  // detail: net error
inline constexpr std::string_view kScriptFailed = "script_failed";          // the script threw
inline constexpr std::string_view kSelectorInvalid = "selector_invalid";
inline constexpr std::string_view kElementNotFound = "element_not_found";
inline constexpr std::string_view kElementNotVisible = "element_not_visible";
inline constexpr std::string_view kElementNotEditable = "element_not_editable";
inline constexpr std::string_view kElementNotFileInput = "element_not_file_input";
inline constexpr std::string_view kFileInputRefused = "file_input_refused";
inline constexpr std::string_view kScreencastBusy = "screencast_busy";
inline constexpr std::string_view kScreencastStopped = "screencast_stopped";

// The browser the development bridge uses: Debian's chromium package.
inline constexpr std::string_view kDefaultChromium = "/usr/bin/chromium";

struct LaunchOptions {
  std::string executable = std::string(kDefaultChromium);
  // The sites folder served by request interception; empty serves nothing (every request is
  // refused).
  std::filesystem::path sites{};
  // Where the profile folder is made; empty means the system's temporary folder.
  std::filesystem::path profile_parent{};
  int window_width = 1280;
  int window_height = 800;
  // Appended to the fixed flags.
  std::vector<std::string> extra_args{};
  // The browser's own log (standard output and error); empty discards it.
  std::string log_path{};
  // Loopback origins, each exactly "http://127.0.0.1:<port>", whose requests go to the network
  // instead of the sites: a local service under test, such as the runner's relay. Every other
  // request is still answered from the sites or refused. Launch refuses any other form with
  // "launch_options_invalid".
  std::vector<std::string> loopback_origins{};
};

// The code of Launch for loopback_origins that are not loopback origins.
inline constexpr std::string_view kLaunchOptionsInvalid = "launch_options_invalid";

// The fixed command-line flags (without --user-data-dir and the first page).
std::vector<std::string> BrowserFlags(const LaunchOptions& options);

struct Tab {
  std::string id{};  // the DevTools target id
  std::string url{};
  std::string title{};
  bool active = false;
  std::string opener_id{};  // the tab whose page opened this one, "" when none

  friend bool operator==(const Tab&, const Tab&) = default;
};

// The element an operation acts on: a CSS selector (the first match) or a DOM node by its
// backend node id (the id accessibility nodes carry). A text node stands for its parent element.
struct Element {
  std::string selector{};
  std::int64_t node = 0;

  static Element BySelector(std::string selector) { return Element{std::move(selector), 0}; }
  static Element ByNode(std::int64_t node) { return Element{{}, node}; }
};

// One node of the accessibility tree, as the browser reports it.
struct AXNode {
  std::string id{};
  std::string parent_id{};              // "" for the root
  std::vector<std::string> children{};  // ids, in order
  std::string role{};                   // "button", "textbox", "StaticText", "RootWebArea", ...
  std::string name{};                   // the accessible name
  std::int64_t node = 0;                // backend DOM node id; 0 when the node has none
  bool ignored = false;
};

// What a file input holds after SetFiles.
struct FileSelection {
  std::int64_t selected = 0;  // files the input holds
  // SHA-256 (hex) of each file as the page reads it, in order; empty when the page cannot
  // compute digests (no crypto.subtle outside secure contexts).
  std::vector<std::string> sha256{};
};

// One cookie of the browser's store, as the browser holds it.
struct Cookie {
  std::string name{};
  std::string value{};
  std::string domain{};
  std::string path{};
  bool http_only = false;
  bool secure = false;
  std::string same_site{};  // "Strict", "Lax", "None" or "" when not set
  bool session = false;     // no expiry: it ends with the browser
  double expires = 0;       // seconds since the Unix epoch, when not a session cookie

  friend bool operator==(const Cookie&, const Cookie&) = default;
};

struct ScreencastOptions {
  std::string format = "jpeg";  // "jpeg" or "png"
  int quality = 70;             // jpeg only, 0 to 100
  int max_width = 0;            // 0: the page's size
  int max_height = 0;
  int every_nth_frame = 1;
  std::size_t buffered_frames = 4;  // frames kept while the reader is slow; later ones dropped
};

struct ScreencastFrame {
  std::string data{};    // the image bytes
  std::string format{};  // "jpeg" or "png"
};

class Screencast;
class EventTap;

// One mouse event for the active tab's page (Input.dispatchMouseEvent), at viewport
// coordinates in CSS pixels.
struct MouseInput {
  std::string type{};  // "mouseMoved", "mousePressed", "mouseReleased" or "mouseWheel"
  double x = 0;
  double y = 0;
  std::string button = "none";  // "none", "left", "middle", "right"
  int buttons = 0;              // the buttons held, as a bit mask (left 1, right 2, middle 4)
  int click_count = 0;
  double delta_x = 0;  // mouseWheel only
  double delta_y = 0;
  int modifiers = 0;  // Alt 1, Ctrl 2, Meta 4, Shift 8
};

// One key event for the active tab's page (Input.dispatchKeyEvent). A "keyDown" with `text`
// types it; a "rawKeyDown" only presses the key.
struct KeyInput {
  std::string type{};  // "keyDown", "rawKeyDown", "keyUp" or "char"
  std::string key{};   // the DOM key value: "a", "Enter", "Backspace"
  std::string code{};  // the DOM code value: "KeyA", "Enter"
  std::string text{};
  int key_code = 0;  // windowsVirtualKeyCode; 0 leaves it out
  int modifiers = 0;
};

// An element of the active tab's page, as its DOM and accessibility tree describe it (never
// its value).
struct NodeInfo {
  std::int64_t node = 0;   // backend DOM node id
  std::string frame_id{};  // the frame whose document holds it ("" when not known)
  bool main_frame = true;  // that frame is the tab's main frame
  std::string tag{};       // lower-case element name
  std::vector<std::pair<std::string, std::string>> attributes{};  // in document order
  std::string role{};  // accessibility role ("button", "textbox", ...), "" when none
  std::string name{};  // accessible name, "" when none
};

class Browser final : private EventListener {
 public:
  // Makes the profile folder, starts the browser, turns on request interception and attaches
  // to its first tab. Blocks until the browser answers (about a second) or `ctx` ends; on any
  // failure the process is killed and the folder removed before returning.
  static Result<std::unique_ptr<Browser>> Launch(const Context& ctx, LaunchOptions options);

  ~Browser() override;  // Close
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Kills the browser and its helpers, fails pending operations with "browser_closed", reaps
  // the process and removes the profile folder. Idempotent; blocks for at most a few seconds.
  // Safe while other threads are in operations; the object must still outlive them.
  void Close();

  // False once the browser's pipe has ended (crashed, killed or closed).
  bool Alive() const;
  int ProcessId() const;
  const std::filesystem::path& ProfileDir() const { return profile_; }

  // --- Tabs ------------------------------------------------------------------------------------

  // The page tabs in the order the browser opened them, with the active one marked. When the
  // active tab has gone (the page closed itself), its opener, else the first tab, becomes
  // active.
  Result<std::vector<Tab>> Tabs(const Context& ctx);
  // The active tab's id.
  std::string ActiveTab() const;
  // Opens a tab on about:blank and returns its id; the active tab does not change.
  Result<std::string> OpenTab(const Context& ctx);
  // Makes `id` the active tab and brings it to the front. kTabNotFound.
  Result<void> ActivateTab(const Context& ctx, std::string_view id);
  // Closes `id` and waits until it has gone; when it was active, its opener (else the first
  // remaining tab) becomes active. kTabNotFound. Closing the last tab is the caller's choice.
  Result<void> CloseTab(const Context& ctx, std::string_view id);

  // --- Page operations on the active tab -----------------------------------------------------

  // Loads `url` and waits for the page's load event (at once for a same-document navigation).
  // kNavigationFailed when the browser could not load it (a refused request included).
  Result<void> Navigate(const Context& ctx, std::string_view url);

  // Evaluates `script` in the page and returns its value as JSON, waiting for a promise to
  // settle; undefined and values JSON cannot hold (NaN, Infinity) become null. kScriptFailed
  // when it throws or its promise rejects.
  Result<json::Value> Evaluate(const Context& ctx, std::string_view script);

  // Scrolls the element into view and clicks its centre with real mouse events (move, press,
  // release of the left button). kSelectorInvalid, kElementNotFound, kElementNotVisible.
  Result<void> Click(const Context& ctx, const Element& element);

  // Focuses an input, a text area or an editable element, selects its content when `clear`,
  // and inserts `text` as typed input (input events fire, key events do not). An empty `text`
  // with `clear` deletes the content with one Backspace. kSelectorInvalid, kElementNotFound,
  // kElementNotEditable.
  Result<void> Type(const Context& ctx, const Element& element, std::string_view text, bool clear);

  // A PNG image of the visible part of the page.
  Result<std::string> Screenshot(const Context& ctx);

  // Sets the files of a file input (absolute paths) and reads back what it holds.
  // kElementNotFileInput; kFileInputRefused for a path that is not an absolute path of a
  // regular file, for several files on a single-file input, or when the browser refuses them.
  Result<FileSelection> SetFiles(const Context& ctx, const Element& element,
                                 const std::vector<std::string>& paths);

  // The accessibility tree of the page's main frame.
  Result<std::vector<AXNode>> AccessibilityTree(const Context& ctx);

  // Runs `script` in every document the active tab loads from now on, before the document's
  // own scripts (Page.addScriptToEvaluateOnNewDocument). The page's content security policy
  // does not apply to it: a test uses it to watch a page, never to change what it serves.
  Result<void> AddInitScript(const Context& ctx, std::string_view script);

  // Every cookie of the browser's store (Storage.getCookies), HttpOnly ones included.
  Result<std::vector<Cookie>> Cookies(const Context& ctx);

  // --- Input and what it acts on (browser_input.cpp) ---------------------------------------

  // Dispatches one event through the DevTools input domain to the active tab, as a person's
  // mouse or keyboard would. kCommandFailed when the browser refuses the event.
  Result<void> DispatchMouse(const Context& ctx, const MouseInput& input);
  Result<void> DispatchKey(const Context& ctx, const KeyInput& input);
  // Inserts `text` at the focus as typed input (Input.insertText).
  Result<void> InsertText(const Context& ctx, std::string_view text);

  // The element at viewport point (x, y), or rather the nearest of it and its ancestors that a
  // person acts on (a link, a button, a form field, an element with a role or a click
  // handler). kElementNotFound when there is none there.
  Result<NodeInfo> NodeAt(const Context& ctx, double x, double y);
  // The element of the main document that has the focus (the body when none has; the frame's
  // element when the focus is inside a frame). kElementNotFound without a document.
  Result<NodeInfo> FocusedNode(const Context& ctx);
  // Brings the active tab to the front.
  Result<void> BringToFront(const Context& ctx);

  // Calls `fn` with every later protocol event named `method` (any tab), on the connection's
  // event thread, until the returned tap is destroyed; after its destructor returns `fn` is
  // not running and never runs again. `fn` must be quick and must not block, call the
  // browser, or make or destroy a tap.
  [[nodiscard]] std::unique_ptr<EventTap> Tap(std::string method,
                                              std::function<void(const Event&)> fn);

  // Starts a screencast of the active tab: the page as it is now, then a frame each time the
  // page is painted. One
  // screencast at a time (kScreencastBusy); it stops when the returned object is destroyed,
  // which must happen before the browser is.
  Result<std::unique_ptr<Screencast>> StartScreencast(const Context& ctx,
                                                      ScreencastOptions options);

 private:
  friend class Screencast;
  friend class EventTap;
  class Watch;

  Browser(LaunchOptions options, std::filesystem::path profile,
          std::unique_ptr<BrowserProcess> process);
  Result<void> start(const Context& ctx);

  void OnEvent(const Event& event) override;
  void OnClosed() override;
  void answerRequest(const Event& event);
  void forwardFrame(const Event& event);

  Result<std::string> activeSession(const Context& ctx);
  Result<std::string> attach(const Context& ctx, const std::string& tab);
  Result<void> bringToFront(const Context& ctx);
  Result<std::string> resolve(const Context& ctx, const std::string& session,
                              const Element& element);
  Result<NodeInfo> describe(const Context& ctx, const std::string& session,
                            const std::string& object);
  Result<json::Value> callOn(const Context& ctx, const std::string& session,
                             const std::string& object, std::string_view function,
                             json::Array args = {}, bool await_promise = false);

  const LaunchOptions options_;
  const std::filesystem::path profile_;
  std::unique_ptr<BrowserProcess> process_;  // outlives connection_
  std::unique_ptr<Connection> connection_;

  std::mutex close_mu_;  // serialises Close
  bool closed_ = false;  // guarded by close_mu_

  std::mutex attach_mu_;  // serialises attaching to tabs (outer to tabs_mu_)

  mutable std::mutex tabs_mu_;
  std::string active_;                           // guarded by tabs_mu_
  std::map<std::string, std::uint64_t> order_;   // tab id -> first seen; guarded by tabs_mu_
  std::map<std::string, std::string> openers_;   // tab id -> opener id; guarded by tabs_mu_
  std::map<std::string, std::string> sessions_;  // tab id -> attached session; tabs_mu_
  std::uint64_t next_order_ = 0;                 // guarded by tabs_mu_

  std::mutex watch_mu_;
  std::condition_variable watch_cv_;  // an event reached a watch, or the pipe ended
  std::vector<Watch*> watches_;       // guarded by watch_mu_
  bool events_closed_ = false;        // guarded by watch_mu_

  std::mutex taps_mu_;           // held while a tap runs, so removing one waits for it
  std::vector<EventTap*> taps_;  // guarded by taps_mu_

  std::mutex cast_mu_;
  std::string cast_session_;  // the screencasting session, "" when none; guarded by cast_mu_
  std::shared_ptr<platform::Channel<ScreencastFrame>> cast_frames_;  // guarded by cast_mu_
  std::string cast_format_;                                          // guarded by cast_mu_
};

// A subscription to protocol events (Browser::Tap). Must be destroyed before the browser.
class EventTap {
 public:
  ~EventTap();
  EventTap(const EventTap&) = delete;
  EventTap& operator=(const EventTap&) = delete;

 private:
  friend class Browser;
  EventTap(Browser& browser, std::string method, std::function<void(const Event&)> fn)
      : browser_(browser), method_(std::move(method)), fn_(std::move(fn)) {}

  Browser& browser_;
  const std::string method_;
  const std::function<void(const Event&)> fn_;
};

// A running screencast (Browser::StartScreencast).
class Screencast {
 public:
  ~Screencast();  // stops the screencast
  Screencast(const Screencast&) = delete;
  Screencast& operator=(const Screencast&) = delete;

  // The next frame, waiting for one. kScreencastStopped once the browser has ended (frames
  // received before are still delivered first), or the context's code.
  Result<ScreencastFrame> Next(const Context& ctx);

 private:
  friend class Browser;
  Screencast(Browser& browser, std::string session,
             std::shared_ptr<platform::Channel<ScreencastFrame>> frames)
      : browser_(browser), session_(std::move(session)), frames_(std::move(frames)) {}

  Browser& browser_;
  const std::string session_;
  std::shared_ptr<platform::Channel<ScreencastFrame>> frames_;
};

}  // namespace vantorra::chromium
