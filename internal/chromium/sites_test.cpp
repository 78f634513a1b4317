#include "internal/chromium/sites.h"

#include <gtest/gtest.h>

#include <fstream>

#include "internal/chromium/process.h"

namespace vantorra::chromium {
namespace {

namespace fs = std::filesystem;

class SitesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakePrivateDirectory({}, "sites-test-");
    ASSERT_TRUE(dir) << dir.error();
    base_ = *dir;
    root_ = base_ / "sites";
    Write("shop.example/index.html", "<h1>home</h1>");
    Write("shop.example/order/index.html", "<h1>orders</h1>");
    Write("shop.example/order/app.js", "1;");
    Write("shop.example/a b.txt", "spaced");
    Write("other.example/index.html", "other");
    Write("secret.txt", "secret");
    fs::create_directories(root_ / "empty.example");
    fs::create_directories(root_ / "Upper.Example");
    fs::create_directory_symlink(base_, root_ / "shop.example" / "outside");
    fs::create_symlink(root_ / "shop.example" / "order" / "app.js",
                       root_ / "shop.example" / "inside.js");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  void Write(const std::string& rel, const std::string& text) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  fs::path base_;
  fs::path root_;
};

TEST_F(SitesTest, AnswersEachRequestByHostAndPath) {
  struct Case {
    std::string method;
    std::string url;
    std::string refusal;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "https://shop.example/", "", 200, "<h1>home</h1>"},
      {"GET", "https://shop.example", "", 200, "<h1>home</h1>"},
      {"GET", "https://shop.example/order", "", 200, "<h1>orders</h1>"},
      {"GET", "https://shop.example/order/?page=2#top", "", 200, "<h1>orders</h1>"},
      {"GET", "https://shop.example:443/order/app.js", "", 200, "1;"},
      {"GET", "https://SHOP.example/order/app.js", "", 200, "1;"},
      {"GET", "https://shop.example/a%20b.txt", "", 200, "spaced"},
      {"GET", "https://shop.example/inside.js", "", 200, "1;"},
      {"HEAD", "https://shop.example/order/app.js", "", 200, ""},
      {"GET", "https://shop.example/missing.html", "", 404, "not found\n"},
      {"GET", "https://empty.example/", "", 404, "not found\n"},
      {"POST", "https://shop.example/order/", "", 405, "method not allowed\n"},
      // Outside the sites.
      {"GET", "http://shop.example/", "BlockedByClient", 0, ""},
      {"GET", "https://shop.example:8443/", "BlockedByClient", 0, ""},
      {"GET", "https://user@shop.example/", "BlockedByClient", 0, ""},
      {"GET", "https://nowhere.example/", "BlockedByClient", 0, ""},
      {"GET", "https://upper.example/", "BlockedByClient", 0, ""},
      {"GET", "https://secret.txt/", "BlockedByClient", 0, ""},
      {"GET", "data:text/html,hi", "BlockedByClient", 0, ""},
      // Paths that would leave the host's folder.
      {"GET", "https://shop.example/..%2Fsecret.txt", "AccessDenied", 0, ""},
      {"GET", "https://shop.example/%2E%2E/secret.txt", "AccessDenied", 0, ""},
      {"GET", "https://shop.example/order/..%5C..%5Csecret.txt", "AccessDenied", 0, ""},
      {"GET", "https://shop.example/a%00b", "AccessDenied", 0, ""},
      {"GET", "https://shop.example/%zz", "AccessDenied", 0, ""},
      {"GET", "https://shop.example/outside/sites/secret.txt", "AccessDenied", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    SiteAnswer a = AnswerSiteRequest(root_, c.method, c.url);
    EXPECT_EQ(a.refusal, c.refusal);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(SitesTest, ServedFilesCarryTheirContentType) {
  EXPECT_EQ(AnswerSiteRequest(root_, "GET", "https://shop.example/").content_type,
            "text/html; charset=utf-8");
  EXPECT_EQ(AnswerSiteRequest(root_, "GET", "https://shop.example/order/app.js").content_type,
            "text/javascript; charset=utf-8");
  EXPECT_EQ(SiteContentType("logo.PNG"), "image/png");
  EXPECT_EQ(SiteContentType("data.bin"), "application/octet-stream");
  EXPECT_EQ(SiteContentType("README"), "application/octet-stream");
}

TEST_F(SitesTest, HostsAreTheLowerCaseHostFolders) {
  auto hosts = SiteHosts(root_);
  ASSERT_TRUE(hosts) << hosts.error();
  EXPECT_EQ(*hosts, (std::vector<std::string>{"empty.example", "other.example", "shop.example"}));
  EXPECT_EQ(SiteHosts(root_ / "missing").error(), "sites_unreadable");
}

}  // namespace
}  // namespace vantorra::chromium
