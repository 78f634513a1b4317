// The compiled-in asset packages: their exact file sets, their checksum maps, their
// checksums.txt listings and the exact-key lookup.
#include "internal/collection/assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/catalog/asset_table.h"
#include "internal/catalog/plugin.h"
#include "internal/loginpage/assets.h"
#include "internal/orderlist/assets.h"
#include "internal/orderpage/assets.h"
#include "internal/platform/crypto.h"
#include "internal/platform/json.h"
#include "internal/platform/utf8.h"
#include "internal/productlist/assets.h"
#include "internal/reporting/assets.h"
#include "internal/semanticorder/assets.h"
#include "internal/semanticread/assets.h"
#include "internal/verification/assets.h"
#include "internal/videometrics/assets.h"

namespace vantorra::catalog {
namespace {

using ::testing::ElementsAreArray;

struct Package {
  std::string name;
  std::string directory;  // where its files live in the source tree
  std::string prefix;     // key prefix; the whole key for a single-program package
  bool tree;
  const AssetTable& (*assets)();
  ChecksumMap (*checksums)();
  std::vector<std::string> files;  // paths inside the package, in byte order
};

const std::vector<Package>& packages() {
  static const std::vector<Package> kPackages = {
      {"plugin",
       "plugins/tiktok-shop",
       "plugins/tiktok-shop/",
       true,
       &catalog::Assets,
       &catalog::Checksums,
       {"checksums.txt", "fixtures/orders-pt-BR.html", "fixtures/orders.html",
        "fixtures/products.html", "fixtures/reports.html", "locators/orders-2.6.0.json",
        "locators/orders.json", "locators/products-2.6.0.json", "locators/products.json",
        "locators/reports-2.6.0.json", "locators/reports.json", "orders-2.6.0.manifest.json",
        "orders.manifest.json", "products-2.6.0.manifest.json", "products.manifest.json",
        "reports-2.6.0.manifest.json", "reports.manifest.json", "schemas/observation.schema.json",
        "scripts/inspect.js"}},
      {"collection",
       "internal/collection/assets",
       "collection/v1/",
       true,
       &collection::Assets,
       &collection::Checksums,
       {"checksums.txt", "fixtures/paged-orders.html", "inspect.js", "orders.manifest.json",
        "products.manifest.json", "schema.json"}},
      {"loginpage",
       "internal/loginpage/assets",
       "loginpage/v1/",
       true,
       &loginpage::Assets,
       &loginpage::Checksums,
       {"checksums.txt", "fixtures/native-login.html", "inspect.js", "observation.schema.json",
        "orders.manifest.json"}},
      {"orderlist",
       "internal/orderlist/assets",
       "orderlist/v4/",
       true,
       &orderlist::Assets,
       &orderlist::Checksums,
       {"checksums.txt", "fixtures/split.html", "inspect.js", "locators.json",
        "orders.manifest.json", "schema.json"}},
      {"orderpage",
       "internal/orderpage/assets",
       "orderpage/v2/",
       true,
       &orderpage::Assets,
       &orderpage::Checksums,
       {"checksums.txt", "fixtures/empty-filtered.html", "inspect.js", "observation.schema.json",
        "orders.manifest.json"}},
      {"productlist",
       "internal/productlist/assets",
       "productlist/v2/",
       true,
       &productlist::Assets,
       &productlist::Checksums,
       {"checksums.txt", "fixtures/products.html", "inspect.js", "locators.json",
        "products.manifest.json", "schema.json"}},
      {"reporting",
       "internal/reporting/assets",
       "reports/v1/",
       true,
       &reporting::Assets,
       &reporting::Checksums,
       {"checksums.txt", "fixtures/analytics-br.html", "inspect.js", "reports.manifest.json",
        "schema.json"}},
      {"videometrics",
       "internal/videometrics/assets",
       "video/v1/",
       true,
       &videometrics::Assets,
       &videometrics::Checksums,
       {"checksums.txt", "fixtures/video-br.html", "gmv_max_creatives.manifest.json", "inspect.js",
        "schema.json", "seller_video_performance.manifest.json"}},
      {"semanticorder",
       "internal/semanticorder",
       "orderpage/semantic-v1/inspect.js",
       false,
       &semanticorder::Assets,
       &semanticorder::Checksums,
       {""}},
      {"semanticread",
       "internal/semanticread",
       "readpage/semantic-v1/inspect.js",
       false,
       &semanticread::Assets,
       &semanticread::Checksums,
       {""}},
      {"verification",
       "internal/verification",
       "runtime/verification/cost.js",
       false,
       &verification::Assets,
       &verification::Checksums,
       {""}},
  };
  return kPackages;
}

bool isLowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(AssetPackages, HoldExactlyTheirFilesUnderTheirPrefix) {
  for (const Package& p : packages()) {
    SCOPED_TRACE(p.name);
    std::vector<std::string> want;
    for (const std::string& file : p.files)
      want.push_back(p.prefix + file);
    std::vector<std::string> keys;
    for (const auto& [key, sum] : p.checksums())
      keys.push_back(key);
    EXPECT_THAT(keys, ElementsAreArray(want));
  }
}

TEST(AssetPackages, ChecksumsAreTheSha256OfTheCompiledInBytes) {
  for (const Package& p : packages()) {
    SCOPED_TRACE(p.name);
    ChecksumMap sums = p.checksums();
    for (const auto& [key, sum] : sums) {
      EXPECT_TRUE(isLowerHex64(sum)) << key;
      std::optional<std::string_view> bytes = p.assets().Lookup(key);
      ASSERT_TRUE(bytes.has_value()) << key;
      EXPECT_FALSE(bytes->empty()) << key;
      EXPECT_EQ(sum, platform::Sha256Hex(*bytes)) << key;
    }
    EXPECT_EQ(p.checksums(), sums) << "two calls disagree";
  }
}

TEST(AssetPackages, FilesAreSortedByKeyBytes) {
  for (const Package& p : packages()) {
    std::span<const EmbeddedFile> files = p.assets().Files();
    for (std::size_t i = 1; i < files.size(); ++i) {
      EXPECT_LT(files[i - 1].key, files[i].key) << p.name;
    }
  }
}

// Parses a checksums.txt listing: "<64 hex>  <path>" lines, each ended by a line feed.
std::map<std::string, std::string> parseListing(std::string_view text, std::string& problem) {
  std::map<std::string, std::string> listed;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      problem = "the last line has no line feed";
      return listed;
    }
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 67 || !isLowerHex64(line.substr(0, 64)) || line.substr(64, 2) != "  ") {
      problem = "malformed line: " + std::string(line);
      return listed;
    }
    std::string path(line.substr(66));
    if (!listed.emplace(path, std::string(line.substr(0, 64))).second) {
      problem = "listed twice: " + path;
      return listed;
    }
  }
  return listed;
}

TEST(AssetPackages, ChecksumListingsMatchTheCompiledInBytes) {
  for (const Package& p : packages()) {
    if (!p.tree) continue;
    const std::string listing_path = p.directory + "/checksums.txt";
    std::optional<std::string_view> listing = p.assets().Lookup(p.prefix + "checksums.txt");
    ASSERT_TRUE(listing.has_value()) << listing_path << " is missing";

    std::string problem;
    std::map<std::string, std::string> listed = parseListing(*listing, problem);
    std::map<std::string, std::string> actual;
    for (const auto& [key, sum] : p.checksums()) {
      std::string path = key.substr(p.prefix.size());
      if (path != "checksums.txt") actual.emplace(path, sum);
    }
    std::ostringstream diff;
    if (!problem.empty()) diff << "\n  " << problem;
    for (const auto& [path, sum] : actual) {
      auto it = listed.find(path);
      if (it == listed.end()) {
        diff << "\n  not listed: " << path;
      } else if (it->second != sum) {
        diff << "\n  changed: " << path;
      }
    }
    for (const auto& [path, sum] : listed) {
      if (!actual.contains(path)) diff << "\n  listed but absent: " << path;
    }
    EXPECT_TRUE(diff.str().empty())
        << listing_path << " is stale; run scripts/checksums and rebuild:" << diff.str();
  }
}

TEST(AssetPackages, SingleProgramPackagesMapTheirOneKeyToTheProgramText) {
  struct Single {
    std::string_view key;
    std::string_view (*program)();
    ChecksumMap (*checksums)();
  };
  for (const Single& s :
       {Single{semanticorder::kProgramKey, &semanticorder::Program, &semanticorder::Checksums},
        Single{semanticread::kProgramKey, &semanticread::Program, &semanticread::Checksums},
        Single{verification::kProgramKey, &verification::Program, &verification::Checksums}}) {
    ASSERT_FALSE(s.program().empty()) << s.key;
    EXPECT_EQ(s.checksums(), (ChecksumMap{{std::string(s.key), platform::Sha256Hex(s.program())}}));
  }
}

TEST(AssetPackages, LookupTakesOnlyTheExactKey) {
  ASSERT_TRUE(loginpage::Lookup("loginpage/v1/inspect.js").has_value());
  for (std::string_view key :
       {"inspect.js", "/loginpage/v1/inspect.js", "loginpage/v1//inspect.js",
        "loginpage/v1/./inspect.js", "loginpage/v1/fixtures/../inspect.js",
        "LoginPage/v1/inspect.js", "loginpage/v1/inspect.js ", "loginpage/v1/",
        "internal/loginpage/assets/inspect.js", "loginpage/v1/inspect"}) {
    EXPECT_FALSE(loginpage::Lookup(key).has_value()) << key;
  }
  EXPECT_FALSE(catalog::Lookup("scripts/inspect.js").has_value());
  EXPECT_TRUE(catalog::Lookup(kPluginInspectKey).has_value());
}

TEST(PluginAssets, OptionalChecksumsAreTheKeysHolding260) {
  ChecksumMap all = Checksums();
  ChecksumMap optional = OptionalChecksums();
  std::vector<std::string> keys;
  for (const auto& [key, sum] : optional) {
    keys.push_back(key);
    EXPECT_EQ(all.at(key), sum);
  }
  EXPECT_THAT(keys, ElementsAreArray({"plugins/tiktok-shop/locators/orders-2.6.0.json",
                                      "plugins/tiktok-shop/locators/products-2.6.0.json",
                                      "plugins/tiktok-shop/locators/reports-2.6.0.json",
                                      "plugins/tiktok-shop/orders-2.6.0.manifest.json",
                                      "plugins/tiktok-shop/products-2.6.0.manifest.json",
                                      "plugins/tiktok-shop/reports-2.6.0.manifest.json"}));
}

TEST(PluginAssets, ProductLocatorsAreTheOrderLocators) {
  EXPECT_EQ(Lookup("plugins/tiktok-shop/locators/products.json"),
            Lookup("plugins/tiktok-shop/locators/orders.json"));
}

TEST(AssetPackages, JsonFilesParseAndTextFilesAreUtf8) {
  for (const Package& p : packages()) {
    for (const EmbeddedFile& file : p.assets().Files()) {
      SCOPED_TRACE(file.key);
      EXPECT_TRUE(platform::ValidUtf8(file.Bytes()));
      if (file.key.ends_with(".json")) {
        platform::Result<platform::json::Value> doc = platform::json::Parse(file.Bytes());
        ASSERT_TRUE(doc.has_value()) << doc.error();
        EXPECT_TRUE(doc->IsObject());
      }
    }
  }
}

TEST(AssetPackages, FixturePagesCarryMarkerTexts) {
  for (const Package& p : packages()) {
    for (const EmbeddedFile& file : p.assets().Files()) {
      if (!file.key.ends_with(".html")) continue;
      EXPECT_NE(file.Bytes().find("fixture-marker"), std::string_view::npos) << file.key;
      EXPECT_TRUE(file.Bytes().starts_with("<!doctype html>")) << file.key;
    }
  }
}

}  // namespace
}  // namespace vantorra::catalog
