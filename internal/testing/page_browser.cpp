#include "internal/testing/page_browser.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "internal/chromium/process.h"
#include "internal/platform/context.h"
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
  fs::create_directories(b->base_ / "profiles", ec);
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

PageBrowser::~PageBrowser() {
  if (browser_) browser_->Close();
  browser_.reset();
  std::error_code ec;
  if (!base_.empty()) fs::remove_all(base_, ec);
}

Result<void> PageBrowser::Open(std::string_view url, std::string_view html) {
  auto parsed = platform::ParseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  fs::path file = base_ / "sites" / parsed->host;
  std::string_view path = parsed->path;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) file /= std::string(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  file /= "index.html";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return Fail("fixture_unwritable", ec.message());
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

fs::path SourceRoot() {
  return VANTORRA_SOURCE_DIR;
}

}  // namespace vantorra::testing
