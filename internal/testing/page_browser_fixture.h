// Test-only: a GoogleTest fixture that starts a PageBrowser (page_browser.h) before each test,
// for suites of page program tests that drive one browser through every test.
//
//   class OrdersProgram : public vantorra::testing::PageBrowserTest {};
//   TEST_F(OrdersProgram, Reads) { ASSERT_TRUE(browser_->Open(url, html)); }
//
// Header-only (it reports through GoogleTest), so the library of the test doubles does not
// need GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "internal/testing/page_browser.h"

namespace vantorra::testing {

class PageBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = PageBrowser::Start();
    ASSERT_TRUE(made) << made.error();
    browser_ = std::move(*made);
  }

  std::unique_ptr<PageBrowser> browser_;  // started by SetUp; closed with the fixture
};

}  // namespace vantorra::testing
