#include "internal/testing/page_browser.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

#include "internal/chromium/process.h"
#include "internal/platform/context.h"
#include "internal/platform/files.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/url.h"

namespace vantorra::testing {

namespace fs = std::filesystem;
using platform::Context;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

namespace {

constexpr auto kCallLimit = 30s;

}  // namespace

Result<std::unique_ptr<PageBrowser>> PageBrowser::Start() {
  std::unique_ptr<PageBrowser> b(new PageBrowser());
  auto dir = chromium::MakePrivateDirectory({}, "page-browser-");
  if (!dir) return std::unexpected(dir.error());
  b->base_ = *dir;
  std::error_code ec;
  fs::create_directories(b->base_ / "sites", ec);
  (void)platform::MakePrivateDirectories(b->base_ / "profiles");
  if (ec) return Fail("profile_unavailable", ec.message());
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kCallLimit);
  auto launched = chromium::Browser::Launch(
      ctx, chromium::LaunchOptions{.sites = b->base_ / "sites",
                                   .profile_parent = b->base_ / "profiles"});
  cancel();
  if (!launched) return std::unexpected(launched.error());
  b->browser_ = std::move(*launched);
  return b;
}

// The browser is closed and destroyed before its folders go, because its profile lives under
// base_. Either member may still be unset when Start failed partway, hence the two checks. A
// removal error is dropped, since a destructor has no way to return it.
PageBrowser::~PageBrowser() {
  if (browser_) browser_->Close();
  browser_.reset();
  std::error_code ec;
  if (!base_.empty()) fs::remove_all(base_, ec);
}

Result<void> PageBrowser::Open(std::string_view url, std::string_view html) {
  auto parsed = platform::ParseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  // The host names the first folder and each non-empty path segment one below it: "/a//b/" on host
  // h becomes sites/h/a/b/index.html. Skipping empty segments is what makes a trailing slash
  // irrelevant.
  fs::path file = base_ / "sites" / parsed->host;
  std::string_view path = parsed->path;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) file /= std::string(segment);
    // The last segment has no slash after it. Without this exit, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  file /= "index.html";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return Fail("fixture_unwritable", ec.message());
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the browser loads it. Truncation lets a later Open replace the page at the same
  // address.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << html;
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kCallLimit);
  auto loaded = browser_->Navigate(ctx, url);
  cancel();
  return loaded;
}

Result<void> PageBrowser::OpenFile(std::string_view url, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("fixture_unreadable", path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return Open(url, text.str());
}

Result<platform::json::Value> PageBrowser::Evaluate(std::string_view script) {
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kCallLimit);
  auto value = browser_->Evaluate(ctx, script);
  cancel();
  return value;
}

Result<void> PageBrowser::Click(std::string_view selector) {
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kCallLimit);
  auto clicked = browser_->Click(ctx, chromium::Element::BySelector(std::string(selector)));
  cancel();
  return clicked;
}

namespace {

std::vector<std::string> KeysOf(const platform::json::Value& value) {
  std::vector<std::string> keys;
  if (!value.IsObject()) return keys;
  for (const auto& member : value.AsObject())
    keys.push_back(member.first);
  return keys;
}

std::string MemberOf(const platform::json::Value& value, std::string_view name) {
  std::string out;
  if (const platform::json::Value* v = value.Find(name)) platform::json::AppendValue(out, *v);
  return out;
}

// How many elements carry `attribute`, and the id (or tag name) of the one marked "current".
Result<std::pair<std::int64_t, std::string>> Markers(PageBrowser& browser,
                                                     std::string_view marker_attribute) {
  const std::string attribute(marker_attribute);
  auto marks =
      browser.Evaluate("(() => { const current = document.querySelector('[" + attribute +
                       "=\"current\"]'); return [document.querySelectorAll('[" + attribute +
                       "]').length, current ? (current.id || current.tagName) : '']; "
                       "})()");
  if (!marks) return std::unexpected(marks.error());
  if (!marks->IsArray() || marks->AsArray().size() != 2) return Fail("marker_probe_invalid");
  return std::pair{marks->AsArray()[0].AsInt(), marks->AsArray()[1].AsString()};
}

}  // namespace

std::vector<std::string> ObserveResult::Keys() const {
  return KeysOf(value);
}

std::string ObserveResult::Member(std::string_view name) const {
  return MemberOf(value, name);
}

std::vector<std::string> ListObserveResult::Keys() const {
  return KeysOf(value);
}

std::string ListObserveResult::Member(std::string_view name) const {
  return MemberOf(value, name);
}

Result<ObserveResult> Observe(PageBrowser& browser, std::string_view program,
                              std::string_view marker_attribute) {
  auto value = browser.Evaluate(program);
  if (!value) return std::unexpected(value.error());
  if (!value->IsObject()) return Fail("result_not_object");
  ObserveResult r;
  r.value = std::move(*value);
  platform::json::AppendValue(r.text, r.value);
  if (auto ok = platform::json::Bind(r.value, r.obs, platform::json::Mode::kStrict); !ok) {
    return std::unexpected(ok.error());
  }
  auto marks = Markers(browser, marker_attribute);
  if (!marks) return std::unexpected(marks.error());
  std::tie(r.markers, r.marked) = std::move(*marks);
  return r;
}

Result<ObserveResult> Observe(PageBrowser& browser, operations::PageProgram program,
                              const operations::Locator& locator) {
  auto text = operations::BuildProgram(program, locator);
  if (!text) return std::unexpected(text.error());
  return Observe(browser, *text);
}

Result<ListObserveResult> ObserveList(PageBrowser& browser, std::string_view program) {
  auto value = browser.Evaluate(program);
  if (!value) return std::unexpected(value.error());
  if (!value->IsObject()) return Fail("result_not_object");
  ListObserveResult r;
  r.value = std::move(*value);
  platform::json::AppendValue(r.text, r.value);
  if (auto ok = platform::json::Bind(r.value, r.reading.Page); !ok)
    return std::unexpected(ok.error());
  if (auto ok = platform::json::Bind(r.value, r.reading.Paging); !ok) {
    return std::unexpected(ok.error());
  }
  auto targets = Markers(browser, "data-vantorra-target");
  if (!targets) return std::unexpected(targets.error());
  std::tie(r.targets, r.target) = std::move(*targets);
  auto nexts = Markers(browser, "data-vantorra-next");
  if (!nexts) return std::unexpected(nexts.error());
  std::tie(r.nexts, r.next) = std::move(*nexts);
  return r;
}

std::string OrdersSummary(std::string_view leading, std::string_view flags, int rows, int parsed,
                          int columns, std::string_view records) {
  // The three text arguments are inserted verbatim, so they must already be valid JSON pieces, and
  // `leading` needs at least one member because a comma follows it. Rows 2, parsed 2, columns 5
  // and records "[]" end the text with "rows":2,"parsed":2,"columns":5,"records":[]}.
  std::string s = "{" + std::string(leading) + "," + std::string(flags);
  s += ",\"rows\":" + std::to_string(rows) + ",\"parsed\":" + std::to_string(parsed) +
       ",\"columns\":" + std::to_string(columns) + ",\"records\":" + std::string(records) + "}";
  return s;
}

Result<std::string> FixtureText(const fs::path& path, const std::vector<Edit>& edits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("fixture_unreadable", path.string());
  std::ostringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  for (const Edit& edit : edits) {
    if (edit.from.empty() || text.find(edit.from) == std::string::npos) {
      return Fail("fixture_edit_unmatched", edit.from);
    }
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(edit.from); hit != std::string::npos;
         hit = text.find(edit.from, at)) {
      out.append(text, at, hit - at).append(edit.to);
      at = hit + edit.from.size();
    }
    out.append(text, at);
    text = std::move(out);
  }
  return text;
}

std::string ListSummary(std::string_view inspection, std::string_view flags, std::int64_t total,
                        std::int64_t number, bool terminal, std::int64_t rows, std::int64_t parsed,
                        std::string_view records) {
  std::string s = "{\"inspection\":\"" + std::string(inspection) + "\"," + std::string(flags);
  s += ",\"total\":" + std::to_string(total) + ",\"number\":" + std::to_string(number) +
       ",\"terminal\":" + (terminal ? "true" : "false") + ",\"rows\":" + std::to_string(rows) +
       ",\"parsed\":" + std::to_string(parsed) + ",\"records\":" + std::string(records) + "}";
  return s;
}

fs::path SourceRoot() {
  return VANTORRA_SOURCE_DIR;
}

}  // namespace vantorra::testing
