// The workbench page in real headless Chromium, as its browser tests drive and read it: a
// fixture base that opens the page with a watch for policy violations, evaluates scripts on it,
// reads element texts and waits for a condition to hold.
//
//   class MyTest : public test::PageTest { ... };
//   OpenPage(dir_.Path("profiles"), base + "/", {base});
//   ASSERT_TRUE(WaitForText("runner-title", "..."));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/platform/json.h"

namespace vantorra::workbench::test {

// Collects the page's content security policy violations in window.__violations, from before
// the page's own scripts.
inline constexpr std::string_view kViolationWatch = R"(window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
});)";

// `text` as a JavaScript string literal.
inline std::string Quoted(std::string_view text) {
  std::string out;
  (void)platform::json::AppendCanonical(out, platform::json::Value(std::string(text)));
  return out;
}

class PageTest : public ::testing::Test {
 protected:
  // Launches a browser (profiles below `profile_parent`, loopback access to `origins`, the
  // `extra_args` on its command line), adds kViolationWatch and then `init_script` before the
  // page's scripts, and opens `url`. A browser already open is closed first.
  void OpenPage(const std::filesystem::path& profile_parent, const std::string& url,
                std::vector<std::string> origins, std::vector<std::string> extra_args = {},
                std::string_view init_script = {}) {
    browser_.reset();
    std::filesystem::create_directories(profile_parent);
    Result<std::unique_ptr<chromium::Browser>> browser =
        chromium::Browser::Launch(ctx_, {.profile_parent = profile_parent,
                                         .window_height = 900,
                                         .extra_args = std::move(extra_args),
                                         .loopback_origins = std::move(origins)});
    ASSERT_TRUE(browser) << browser.error();
    browser_ = std::move(*browser);
    ASSERT_TRUE(browser_->AddInitScript(
        ctx_, std::string(kViolationWatch) + "\n" + std::string(init_script)));
    ASSERT_TRUE(browser_->Navigate(ctx_, url));
  }

  Result<platform::json::Value> OnPage(std::string_view script) {
    return browser_->Evaluate(ctx_, script);
  }
  // What `script` evaluates to when that is a text; otherwise "".
  std::string Text(std::string_view script) {
    Result<platform::json::Value> v = OnPage(script);
    return v && v->IsString() ? v->AsString() : std::string();
  }
  std::string TextOf(std::string_view id) {
    return Text("document.getElementById('" + std::string(id) + "').textContent");
  }
  bool Holds(std::string_view condition) {
    Result<platform::json::Value> v = OnPage(condition);
    return v && v->IsBool() && v->AsBool();
  }

  // Waits up to 20 s until `condition` holds on the page, calling Nudge every 50 polls; a
  // failure names the condition and the page's runner title and alerts.
  ::testing::AssertionResult WaitFor(std::string_view condition) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (int round = 1; std::chrono::steady_clock::now() < until; ++round) {
      if (Holds(condition)) return ::testing::AssertionSuccess();
      if (round % 50 == 0) Nudge();
      std::this_thread::sleep_for(5ms);
    }
    return ::testing::AssertionFailure()
           << "not seen: " << condition << "; runner: " << TextOf("runner-title")
           << "; action-error: " << TextOf("action-error")
           << "; setup-error: " << TextOf("setup-error")
           << "; connection-error: " << TextOf("connection-error");
  }
  ::testing::AssertionResult WaitForText(std::string_view id, std::string_view text) {
    return WaitFor("document.getElementById('" + std::string(id) +
                   "').textContent === " + Quoted(text));
  }

  // Called now and then while WaitFor waits; a fixture whose page would otherwise only change
  // on its own poll asks it to refresh here.
  virtual void Nudge() {}

  Context ctx_ = Context::Background();
  std::unique_ptr<chromium::Browser> browser_;
};

}  // namespace vantorra::workbench::test
