// Every program an advertised inspection version selects (its step observation program, its
// collection program and, for the login-bearing versions, the native login program) runs in a
// real browser on a page it is written for and returns an object the runner decodes as an
// observation: no version of this runner can select a program that is missing, a placeholder
// or broken.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/collection.h"
#include "internal/operations/constants.h"
#include "internal/operations/inspection.h"
#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/platform/json.h"
#include "internal/testing/page_browser.h"

namespace vantorra::operations {
namespace {

namespace fs = std::filesystem;
using platform::Result;

constexpr std::string_view kStore = "https://seller-br.tiktok.com";

// A page a program is written for: where it is served and the fixture shown there.
struct ProgramPage {
  std::string path;
  fs::path fixture;
};

ProgramPage PageFor(PageProgram program) {
  const fs::path root = testing::SourceRoot();
  switch (program) {
    case PageProgram::kGeneral:
      return {"/order", root / "plugins/tiktok-shop/fixtures/orders.html"};
    case PageProgram::kOrders:
      return {"/order", root / "internal/orderpage/assets/fixtures/empty-filtered.html"};
    case PageProgram::kOrderList:
      return {"/order", root / "internal/orderlist/assets/fixtures/split.html"};
    case PageProgram::kProductList:
      return {"/product/manage", root / "internal/productlist/assets/fixtures/products.html"};
    case PageProgram::kSemanticOrders:
      return {"/order", root / "testdata/pages/semantic-orders/text-candidate.html"};
    case PageProgram::kSemanticRead:
      return {"/order", root / "testdata/pages/semantic-read/orders.html"};
    case PageProgram::kNativeLogin:
      return {"/account/login", root / "internal/loginpage/assets/fixtures/native-login.html"};
    case PageProgram::kCollection:
      return {"/order", root / "internal/collection/assets/fixtures/paged-orders.html"};
  }
  return {};
}

// A collection step as workflows carry them.
Step CollectionStep() {
  return Step{.Collection = CollectionSpec{.Next = Locator{.Selector = "#next"},
                                           .Current = Locator{.Selector = "#current"},
                                           .MaxPages = 20,
                                           .MaxPageRecords = 500},
              .ID = "collect",
              .Action = "assert",
              .Locator = Locator{.Role = "table"},
              .Expect = "orders",
              .Timeout = 300};
}

TEST(InspectionVersionPrograms, EverySelectedProgramReadsItsPageIntoAnObservation) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();

  // The program texts each version evaluates, by program.
  std::map<PageProgram, std::vector<std::string>> texts;
  std::vector<std::string_view> versions = {""};
  versions.insert(versions.end(), kInspectionVersions.begin(), kInspectionVersions.end());
  for (std::string_view version : versions) {
    SCOPED_TRACE(std::string(version));
    Result<PageProgram> observation = ObservationProgram(version);
    ASSERT_TRUE(observation) << observation.error();
    Result<std::string> observing = BuildProgram(*observation, Locator{.Role = "table"});
    ASSERT_TRUE(observing) << observing.error();
    texts[*observation].push_back(*observing);
    Result<std::string> collecting = collectionScript(version, CollectionStep());
    ASSERT_TRUE(collecting) << collecting.error();
    texts[CollectionProgram(version)].push_back(*collecting);
    if (IsLoginBearingVersion(version)) {
      Result<std::string> login = BuildProgram(PageProgram::kNativeLogin, Locator{});
      ASSERT_TRUE(login) << login.error();
      texts[PageProgram::kNativeLogin].push_back(*login);
    }
  }
  EXPECT_EQ(texts.size(), kPagePrograms.size()) << "every program is selected by some version";

  for (const auto& [program, programs] : texts) {
    const ProgramPage page = PageFor(program);
    const std::string url = std::string(kStore) + page.path;
    SCOPED_TRACE(page.fixture.string());
    ASSERT_TRUE((*browser)->OpenFile(url, page.fixture));
    for (const std::string& text : programs) {
      Result<json::Value> value = (*browser)->Evaluate(text);
      ASSERT_TRUE(value) << value.error();
      ASSERT_TRUE(value->IsObject()) << json::Canonical(*value).value_or("");
      Observation seen;
      Result<void> decoded = json::Bind(*value, seen);
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(seen.URL, url);
      EXPECT_EQ(seen.Challenge, "");
      if (program == PageProgram::kCollection || program == PageProgram::kOrderList ||
          program == PageProgram::kProductList) {
        CollectionPaging paging;
        Result<void> paged = json::Bind(*value, paging);
        ASSERT_TRUE(paged) << paged.error();
      }
    }
  }
}

}  // namespace
}  // namespace vantorra::operations
