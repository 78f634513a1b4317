#include "internal/operations/tabs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorra::operations {
namespace {

TEST(ValidTabPathTest, Table) {
  struct Row {
    std::string path;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"/", true},
      {"/order", true},
      {"/order/detail#tab", true},
      {"/pedidos/é", true},
      {"/a%20b", true},
      {"/" + std::string(255, 'a'), true},
      {"/" + std::string(256, 'a'), false},
      {"", false},
      {"order", false},
      {"//evil.example/order", false},
      {"https://seller-br.tiktok.com/order", false},
      {"/order?tab=all", false},
      {"/order?", false},
      {"/order\\x", false},
      {"/order list", false},
      {"/order\t", false},
      {std::string("/order\0", 7), false},
      {"/order\x7f", false},
      {"/order\xc3", false},  // cut-short UTF-8
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(ValidTabPath(r.path), r.valid);
  }
}

TEST(TabMatchesTest, Table) {
  const std::string origin = "https://seller-br.tiktok.com";
  struct Row {
    std::string address;
    std::string tab_path;
    bool matches;
  };
  const std::vector<Row> rows = {
      {"https://seller-br.tiktok.com/order/detail?id=1", "/order", true},
      {"https://seller-br.tiktok.com/order", "/order/detail", false},
      {"https://seller-br.tiktok.com", "/", true},
      {"https://seller-br.tiktok.com/order#/detail?id=1", "/order#/detail", true},
      {"https://seller-br.tiktok.com/order#/detail?id=1", "/order#/detail?id", false},
      {"https://seller-br.tiktok.com/order#x", "/order#x", true},
      {"https://seller-br.tiktok.com/pedidos%20novos", "/pedidos%20novos", true},
      {"https://seller-br.tiktok.com/pedidos%20novos", "/pedidos novos", false},
      {"https://seller-us.tiktok.com/order", "/order", false},
      {"http://seller-br.tiktok.com/order", "/order", false},
      {"https://seller-br.tiktok.com:443/order", "/order", false},
      {"https://Seller-br.tiktok.com/order", "/order", false},
      {"not a url", "/", false},
      {"https://seller-br.tiktok.com/order", "", false},
      {"https://seller-br.tiktok.com/order", "//order", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.address + " " + r.tab_path);
    EXPECT_EQ(TabMatches(origin, r.address, r.tab_path), r.matches);
  }
}

}  // namespace
}  // namespace vantorra::operations
