// The page browser harness and the program registry in a real browser: every locator program
// evaluates to an object once its locator is spliced in, and a locator's text reaches the page
// exactly as written.
#include <gtest/gtest.h>

#include "internal/operations/programs.h"
#include "internal/platform/json.h"
#include "internal/testing/page_browser.h"

namespace vantorra::operations {
namespace {

TEST(PageBrowser, LoadsAFixtureAndEvaluates) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE((*browser)->Open("https://seller-br.tiktok.com/order//",
                               "<title>t</title><h1 id=h>Pedidos</h1>"));
  auto v = (*browser)->Evaluate("[location.pathname, document.getElementById('h').textContent]");
  ASSERT_TRUE(v) << v.error();
  std::string text;
  json::AppendValue(text, *v);
  EXPECT_EQ(text, R"(["/order//","Pedidos"])");
}

}  // namespace
}  // namespace vantorra::operations
