// Real headless Chromium for page program tests: one browser per test suite, serving fixture
// pages written into a private sites folder at the addresses the programs expect.
//
//   static PageBrowser* browser;                       // made in SetUpTestSuite
//   auto made = PageBrowser::Start();                  // skips nothing: fails when no browser
//   ASSERT_TRUE((*made)->Open("https://seller-br.tiktok.com/order", html));
//   Result<json::Value> v = (*made)->Evaluate(program_text);
//   Result<ObserveResult> r = Observe(**made, PageProgram::kOrders, locator);
//   Result<ListObserveResult> l = ObserveList(**made, list_program_text);
//
// Open and Evaluate act on the browser's one tab; a test suite uses the browser from one
// thread. Every call is bounded by its own time limit (30 s), so a stuck page fails the test
// instead of hanging it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/operations/collection.h"
#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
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
  // Clicks the first element matching `selector` with real mouse events, as the bridge does.
  platform::Result<void> Click(std::string_view selector);

 private:
  PageBrowser() = default;

  std::filesystem::path base_;
  std::unique_ptr<chromium::Browser> browser_;
};

// What one evaluation of a page program left: its result, decoded and as text, and the markers
// on the page afterwards.
struct ObserveResult {
  operations::Observation obs;  // the result decoded strictly
  platform::json::Value value;  // the result as returned
  std::string text;             // the result as JSON text
  std::int64_t markers = -1;    // elements carrying the marker attribute
  std::string marked;  // id (or tag name) of the first element marked "current"; "" when none

  // The result's member names, in order.
  std::vector<std::string> Keys() const;
  // The member `name` as JSON text; "" when the result has no such member.
  std::string Member(std::string_view name) const;
};

// Evaluates the program text `program` in the loaded page, decodes its result (an object) into
// an Observation and counts the elements carrying `marker_attribute`. Errors: the browser's,
// "result_not_object", or the decoder's.
platform::Result<ObserveResult> Observe(PageBrowser& browser, std::string_view program,
                                        std::string_view marker_attribute = "data-vantorra-target");
// Builds `program` for `locator` and observes with it as above.
platform::Result<ObserveResult> Observe(PageBrowser& browser, operations::PageProgram program,
                                        const operations::Locator& locator);

// What one evaluation of a list page program left: its result decoded as a collection reading
// (the observation members and the paging members), and both marker attributes afterwards.
struct ListObserveResult {
  operations::CollectionObservation reading;  // decoded leniently; check Keys() for the shape
  platform::json::Value value;                // the result as returned
  std::string text;                           // the result as JSON text
  std::int64_t targets = -1;                  // elements carrying data-vantorra-target
  std::int64_t nexts = -1;                    // elements carrying data-vantorra-next
  std::string target;  // id (or tag name) of the element marked target "current"; "" when none
  std::string next;    // id (or tag name) of the element marked next "current"; "" when none

  // The result's member names, in order.
  std::vector<std::string> Keys() const;
  // The member `name` as JSON text; "" when the result has no such member.
  std::string Member(std::string_view name) const;
};

// Evaluates the list program text `program` in the loaded page and decodes its result (an
// object). Errors: the browser's, "result_not_object", or the decoder's.
platform::Result<ListObserveResult> ObserveList(PageBrowser& browser, std::string_view program);

// The proof flags of the orders programs' summaries: route_verified, columns_verified, loading
// and empty_confirmed, as their members.
inline constexpr std::string_view kOrdersProven =
    R"("route_verified":true,"columns_verified":true,"loading":false,"empty_confirmed":false)";
inline constexpr std::string_view kOrdersProvenEmpty =
    R"("route_verified":true,"columns_verified":true,"loading":false,"empty_confirmed":true)";
inline constexpr std::string_view kOrdersNoElement =
    R"("route_verified":true,"columns_verified":false,"loading":false,"empty_confirmed":false)";

// The summary text of an orders program: `leading` (its inspection member and whatever follows
// it, as members), the proof `flags`, then the counts and the records (JSON text).
std::string OrdersSummary(std::string_view leading, std::string_view flags, int rows, int parsed,
                          int columns, std::string_view records);

// A text replacement made in a fixture page before it is served.
struct Edit {
  std::string from;
  std::string to;
};

// The fixture file at `path` with every occurrence of each edit's `from` replaced by its `to`,
// edits applied in order. Errors: "fixture_unreadable", and "fixture_edit_unmatched" when a
// `from` does not occur (so a fixture that changes cannot silently turn an edit into nothing).
platform::Result<std::string> FixtureText(const std::filesystem::path& path,
                                          const std::vector<Edit>& edits);

// The summary text of a list program: its `inspection` name, the proof `flags` (route, columns,
// loading and all, as members), then the paging members, the counts and the records (JSON).
std::string ListSummary(std::string_view inspection, std::string_view flags, std::int64_t total,
                        std::int64_t number, bool terminal, std::int64_t rows, std::int64_t parsed,
                        std::string_view records);

// The records as "<id>=<status>;" each, in order: a short text for comparing records in tests.
template <typename Records>
std::string RecordsText(const Records& records) {
  std::string out;
  for (const operations::Record& rec : records)
    out += rec.ID + "=" + rec.Status + ";";
  return out;
}

// The repository's root folder (for fixture paths), fixed at build time.
std::filesystem::path SourceRoot();

}  // namespace vantorra::testing
