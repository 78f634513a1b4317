// Real headless Chromium for page program tests: one browser per test suite, serving fixture
// pages written into a private sites folder at the addresses the programs expect.
//
//   static PageBrowser* browser;                       // made in SetUpTestSuite
//   auto made = PageBrowser::Start();                  // skips nothing: fails when no browser
//   ASSERT_TRUE((*made)->Open("https://seller-br.tiktok.com/order", html));
//   Result<json::Value> v = (*made)->Evaluate(program_text);
//
// Open and Evaluate act on the browser's one tab; a test suite uses the browser from one
// thread. Every call is bounded by its own time limit (30 s), so a stuck page fails the test
// instead of hanging it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "internal/chromium/browser.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace vantorra::testing {

class PageBrowser {
 public:
  // Launches the browser with an empty sites folder.
  static platform::Result<std::unique_ptr<PageBrowser>> Start();
  ~PageBrowser();  // closes the browser and removes its folders

  // Serves `html` at `url` ("https://<host>/<path>"; the path's last segment names a folder,
  // so "/order" and "/order/" serve the same page) and loads it.
  platform::Result<void> Open(std::string_view url, std::string_view html);
  // Serves the file at `path` (a fixture of the repository) at `url` and loads it.
  platform::Result<void> OpenFile(std::string_view url, const std::filesystem::path& path);

  // Evaluates `script` in the loaded page.
  platform::Result<platform::json::Value> Evaluate(std::string_view script);

 private:
  PageBrowser() = default;

  std::filesystem::path base_;
  std::unique_ptr<chromium::Browser> browser_;
};

// The repository's root folder (for fixture paths), fixed at build time.
std::filesystem::path SourceRoot();

}  // namespace vantorra::testing
