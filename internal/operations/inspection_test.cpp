#include "internal/operations/inspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/catalog/catalog.h"
#include "internal/catalog/plugin.h"
#include "internal/collection/assets.h"
#include "internal/loginpage/assets.h"
#include "internal/operations/constants.h"
#include "internal/orderlist/assets.h"
#include "internal/orderpage/assets.h"
#include "internal/platform/json_binding.h"
#include "internal/productlist/assets.h"
#include "internal/reporting/assets.h"
#include "internal/semanticorder/assets.h"
#include "internal/semanticread/assets.h"
#include "internal/verification/assets.h"
#include "internal/videometrics/assets.h"

namespace vantorra::operations {
namespace {

using catalog::ChecksumMap;
using platform::CodeOf;

// The union of the checksum maps, as a workflow's assets_sha256.
json::Map<std::string> assetsOf(std::initializer_list<ChecksumMap> packages) {
  json::Map<std::string> assets = json::Map<std::string>::Empty();
  for (const ChecksumMap& package : packages) {
    for (const auto& [key, sum] : package)
      assets[key] = sum;
  }
  return assets;
}

// A compiled-in manifest read as a workflow; every manifest must read strictly.
Workflow manifest(std::optional<std::string_view> bytes) {
  if (!bytes) {
    ADD_FAILURE() << "manifest missing";
    return {};
  }
  platform::Result<Workflow> w = json::Read<Workflow>(*bytes, {.mode = json::Mode::kStrict});
  if (!w) ADD_FAILURE() << w.error();
  return w.value_or(Workflow{});
}

std::string canonicalSteps(const json::List<Step>& steps) {
  return json::Canonical(steps).value_or("unencodable");
}

// A workflow of each version that passes the inspection check, built from the compiled-in
// manifests and checksum maps.
Workflow ordersV2() {
  Workflow w = manifest(orderpage::Lookup(orderpage::kManifestKey));
  w.Assets = assetsOf({catalog::Checksums(), orderpage::Checksums()});
  return w;
}
Workflow ordersV3Login() {
  Workflow w = manifest(loginpage::Lookup(loginpage::kTemplateKey));
  w.Assets = assetsOf({catalog::Checksums(), loginpage::Checksums(), orderpage::Checksums()});
  return w;
}
Workflow ordersV4Br() {
  Workflow w = manifest(orderlist::Lookup(orderlist::kTemplateKey));
  w.Assets = assetsOf({catalog::Checksums(), loginpage::Checksums(), orderpage::Checksums(),
                       orderlist::Checksums(), collection::Checksums()});
  return w;
}
Workflow ordersV4BrCodex() {
  Workflow w = ordersV4Br();
  w.InspectionVersion = std::string(kTikTokOrdersV4BrCodex);
  w.Reasoning = "codex";
  w.Steps = PinnedSteps(kTikTokOrdersV4BrCodex).value();
  return w;
}
Workflow ordersSemantic() {
  Workflow w = manifest(catalog::Lookup("plugins/tiktok-shop/orders-2.6.0.manifest.json"));
  w.Assets = assetsOf({catalog::Checksums(), orderpage::Checksums(), semanticorder::Checksums()});
  return w;
}
Workflow productsV2Br() {
  Workflow w = manifest(productlist::Lookup(productlist::kTemplateKey));
  w.Assets = assetsOf({catalog::Checksums(), productlist::Checksums(), loginpage::Checksums(),
                       collection::Checksums()});
  return w;
}
Workflow readSemantic() {
  Workflow w = manifest(catalog::Lookup("plugins/tiktok-shop/reports-2.6.0.manifest.json"));
  w.Assets = assetsOf({catalog::Checksums(), semanticread::Checksums()});
  return w;
}
Workflow noVersion() {
  Workflow w = manifest(catalog::Lookup("plugins/tiktok-shop/orders.manifest.json"));
  w.Assets = assetsOf({catalog::Checksums()});
  return w;
}

struct Valid {
  std::string name;
  std::function<Workflow()> build;
  // The packages that must match, as key prefixes of their files.
  std::vector<ChecksumMap> required;
};

std::vector<Valid> validWorkflows() {
  return {
      {"tiktok-orders.v2", ordersV2, {orderpage::Checksums()}},
      {"tiktok-orders.v3-login", ordersV3Login, {loginpage::Checksums(), orderpage::Checksums()}},
      {"tiktok-orders.v4-br",
       ordersV4Br,
       {loginpage::Checksums(), orderpage::Checksums(), orderlist::Checksums()}},
      {"tiktok-orders.v4-br-codex",
       ordersV4BrCodex,
       {loginpage::Checksums(), orderpage::Checksums(), orderlist::Checksums()}},
      {"tiktok-orders.semantic.v1",
       ordersSemantic,
       {orderpage::Checksums(), semanticorder::Checksums()}},
      {"tiktok-products.v2-br", productsV2Br, {productlist::Checksums(), loginpage::Checksums()}},
      {"tiktok-read.semantic.v1", readSemantic, {semanticread::Checksums()}},
      {"none", noVersion, {}},
  };
}

TEST(ValidateInspection, TheCompiledInWorkflowsOfEveryVersionPass) {
  for (const Valid& v : validWorkflows()) {
    Workflow w = v.build();
    EXPECT_EQ(CodeOf(validateInspection(w)), "") << v.name;
    EXPECT_EQ(w.InspectionVersion, v.name == "none" ? "" : v.name);
  }
  // The other semantic read manifest and a workflow carrying nothing but the plug-in.
  Workflow products = manifest(catalog::Lookup("plugins/tiktok-shop/products-2.6.0.manifest.json"));
  products.Assets = assetsOf({semanticread::Checksums()});
  EXPECT_EQ(CodeOf(validateInspection(products)), "");
  Workflow bare = noVersion();
  bare.Assets = json::Map<std::string>();
  EXPECT_EQ(CodeOf(validateInspection(bare)), "");
}

TEST(ValidateInspection, EachRequiredPackageFileDroppedOrChangedIsAnAssetMismatch) {
  for (const Valid& v : validWorkflows()) {
    for (const ChecksumMap& package : v.required) {
      for (const auto& [key, sum] : package) {
        SCOPED_TRACE(v.name + " " + key);
        Workflow dropped = v.build();
        dropped.Assets.erase(key);
        EXPECT_EQ(CodeOf(validateInspection(dropped)), "inspection_asset_mismatch");

        Workflow changed = v.build();
        changed.Assets[key] = std::string(64, '0');
        EXPECT_EQ(CodeOf(validateInspection(changed)), "inspection_asset_mismatch");

        Workflow upper = v.build();
        std::string shouted = sum;
        for (char& c : shouted)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        upper.Assets[key] = shouted;
        EXPECT_EQ(CodeOf(validateInspection(upper)), "inspection_asset_mismatch");
      }
    }
  }
}

TEST(ValidateInspection, ExtraAssetEntriesAreIgnored) {
  for (const Valid& v : validWorkflows()) {
    Workflow w = v.build();
    for (const ChecksumMap& other :
         {collection::Checksums(), reporting::Checksums(), videometrics::Checksums(),
          verification::Checksums(), catalog::Checksums()}) {
      for (const auto& [key, sum] : other)
        w.Assets[key] = sum;
    }
    w.Assets["orderpage/v2/extra.js"] = "not-a-hash";
    w.Assets["plugins/tiktok-shop/unknown.json"] = "";
    EXPECT_EQ(CodeOf(validateInspection(w)), "") << v.name;
  }
}

TEST(ValidateInspection, NoVersionRefusesTheInspectionPrograms) {
  for (std::string_view key :
       {"readpage/semantic-v1/inspect.js", "orderpage/semantic-v1/inspect.js",
        "productlist/v2/inspect.js", "orderlist/v4/inspect.js", "loginpage/v1/inspect.js",
        "orderpage/v2/inspect.js"}) {
    Workflow w = noVersion();
    w.Assets[std::string(key)] = "";  // listed at all, whatever the value
    EXPECT_EQ(CodeOf(validateInspection(w)), "inspection_version_required") << key;
  }
  // Other files of those packages, and other packages' programs, are not inspection programs.
  Workflow w = noVersion();
  w.Assets = assetsOf({catalog::Checksums(), collection::Checksums(), reporting::Checksums(),
                       verification::Checksums()});
  w.Assets["orderpage/v2/orders.manifest.json"] =
      orderpage::Checksums().at("orderpage/v2/orders.manifest.json");
  EXPECT_EQ(CodeOf(validateInspection(w)), "");
}

// One rule case: a valid workflow, a change, the expected code ("" for success).
struct Case {
  std::string name;
  std::function<Workflow()> build;
  std::function<void(Workflow&)> change;
  std::string code;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Workflow w = c.build();
    c.change(w);
    EXPECT_EQ(CodeOf(validateInspection(w)), c.code) << c.name;
  }
}

Step& stepWithId(Workflow& w, std::string_view id) {
  for (Step& s : w.Steps) {
    if (s.ID == id) return s;
  }
  ADD_FAILURE() << "no step " << id;
  return w.Steps.front();
}

TEST(ValidateInspection, OrdersCheckRulesInOrder) {
  auto codexClick = [](Workflow& w) {
    Step& s = stepWithId(w, "all-orders");
    s.Timeout = 60;
    s.Expect = "orders";
  };
  runCases({
      // 1. Version, platform, capability, scope.
      {"unknown version", ordersV2, [](Workflow& w) { w.InspectionVersion = "tiktok-orders.v5"; },
       "inspection_version_invalid"},
      {"channel-form.v1 never passes as orders", ordersV2,
       [](Workflow& w) { w.InspectionVersion = std::string(kChannelFormV1); },
       "inspection_version_invalid"},
      {"other platform", ordersV2, [](Workflow& w) { w.Platform = "temu"; },
       "inspection_version_invalid"},
      {"products capability", ordersV2, [](Workflow& w) { w.Capability = "products.read"; },
       "inspection_version_invalid"},
      {"reports scope", ordersV2, [](Workflow& w) { w.Scope = "reports"; },
       "inspection_version_invalid"},
      {"semantic with another scope", ordersSemantic, [](Workflow& w) { w.Scope = "products"; },
       "inspection_version_invalid"},
      // 2. Reasoning.
      {"v2 with codex", ordersV2, [](Workflow& w) { w.Reasoning = "codex"; },
       "inspection_version_invalid"},
      {"v4-br with codex", ordersV4Br, [](Workflow& w) { w.Reasoning = "codex"; },
       "inspection_version_invalid"},
      {"codex version without reasoning", ordersV4BrCodex, [](Workflow& w) { w.Reasoning = ""; },
       "inspection_version_invalid"},
      {"codex version with other reasoning", ordersV4BrCodex,
       [](Workflow& w) { w.Reasoning = "Codex"; }, "inspection_version_invalid"},
      // 3. Pinned steps, then the login page package.
      {"v4-br all-orders timeout 31", ordersV4Br,
       [](Workflow& w) { stepWithId(w, "all-orders").Timeout = 31; }, "native_login_steps_invalid"},
      {"v4-br with the codex click", ordersV4Br, codexClick, "native_login_steps_invalid"},
      {"codex with the plain click", ordersV4BrCodex,
       [](Workflow& w) { w.Steps = PinnedSteps(kTikTokOrdersV4Br).value(); },
       "native_login_steps_invalid"},
      {"codex with the codex click set by hand", ordersV4BrCodex,
       [&](Workflow& w) {
         w.Steps = PinnedSteps(kTikTokOrdersV4Br).value();
         codexClick(w);
       },
       ""},
      {"v3-login step appended", ordersV3Login,
       [](Workflow& w) { w.Steps.push_back(w.Steps.back()); }, "native_login_steps_invalid"},
      {"v3-login provider on the login step", ordersV3Login,
       [](Workflow& w) { stepWithId(w, "native-login").Provider = "broker"; },
       "native_login_steps_invalid"},
      {"v3-login close step with a locator", ordersV3Login,
       [](Workflow& w) { stepWithId(w, "close").Locator.Role = "button"; },
       "native_login_steps_invalid"},
      {"v4-br absent steps", ordersV4Br, [](Workflow& w) { w.Steps.SetNull(); },
       "native_login_steps_invalid"},
      {"wrong steps before missing assets", ordersV4Br,
       [](Workflow& w) {
         stepWithId(w, "collect").Collection->MaxPages = 19;
         w.Assets = json::Map<std::string>();
       },
       "native_login_steps_invalid"},
      {"v3-login without the login page", ordersV3Login,
       [](Workflow& w) { w.Assets.erase(std::string(loginpage::kTemplateKey)); },
       "inspection_asset_mismatch"},
      // 4. Read-only orders rule.
      {"v2 navigate elsewhere", ordersV2,
       [](Workflow& w) { stepWithId(w, "open").Path = "/orders"; },
       "inspection_requires_readonly_orders"},
      {"v2 navigate with a trailing slash", ordersV2,
       [](Workflow& w) { stepWithId(w, "open").Path = "/order/"; },
       "inspection_requires_readonly_orders"},
      {"v2 click step", ordersV2,
       [](Workflow& w) { stepWithId(w, "orders-ready").Action = "click"; },
       "inspection_requires_readonly_orders"},
      {"v2 collection", ordersV2,
       [](Workflow& w) { stepWithId(w, "verify").Collection = CollectionSpec{.MaxPages = 1}; },
       "inspection_requires_readonly_orders"},
      {"v2 video collection", ordersV2,
       [](Workflow& w) { stepWithId(w, "verify").VideoCollection = VideoSpec{}; },
       "inspection_requires_readonly_orders"},
      {"v2 native login step is not exempt", ordersV2,
       [](Workflow& w) { w.Steps.insert(w.Steps.begin() + 1, ordersV3Login().Steps[1]); },
       "inspection_requires_readonly_orders"},
      {"semantic type step", ordersSemantic,
       [](Workflow& w) { stepWithId(w, "verify").Action = "type"; },
       "inspection_requires_readonly_orders"},
      {"read-only rule before the order page", ordersV2,
       [](Workflow& w) {
         stepWithId(w, "open").Path = "/product/manage";
         w.Assets = json::Map<std::string>();
       },
       "inspection_requires_readonly_orders"},
      {"v4-br is exempt from the read-only rule", ordersV4Br, [](Workflow&) {}, ""},
      // 5. The order page package.
      {"v2 without the order page", ordersV2,
       [](Workflow& w) { w.Assets.erase(std::string(orderpage::kProgramKey)); },
       "inspection_asset_mismatch"},
      {"semantic: order page before capabilities", ordersSemantic,
       [](Workflow& w) {
         w.MinBridgeCapabilities.SetNull();
         w.Assets.erase(std::string(orderpage::kProgramKey));
       },
       "inspection_asset_mismatch"},
      // 6. Semantic orders.
      {"semantic without snapshot_v1", ordersSemantic,
       [](Workflow& w) { w.MinBridgeCapabilities = {"evaluate_hash"}; },
       "semantic_inspection_capabilities_required"},
      {"semantic without evaluate_hash", ordersSemantic,
       [](Workflow& w) {
         w.MinBridgeCapabilities = {"snapshot_v1", "tabs_v1"};
       },
       "semantic_inspection_capabilities_required"},
      {"semantic capabilities before its program", ordersSemantic,
       [](Workflow& w) {
         w.MinBridgeCapabilities.SetNull();
         w.Assets.erase(std::string(semanticorder::kProgramKey));
       },
       "semantic_inspection_capabilities_required"},
      {"semantic without its program", ordersSemantic,
       [](Workflow& w) { w.Assets.erase(std::string(semanticorder::kProgramKey)); },
       "inspection_asset_mismatch"},
      // 7. The order list package.
      {"codex without the order list", ordersV4BrCodex,
       [](Workflow& w) { w.Assets.erase(std::string(orderlist::kLocatorsKey)); },
       "inspection_asset_mismatch"},
  });
}

TEST(ValidateInspection, ProductCheckRulesInOrder) {
  runCases({
      {"orders capability", productsV2Br, [](Workflow& w) { w.Capability = "orders.read"; },
       "inspection_version_invalid"},
      {"orders scope", productsV2Br, [](Workflow& w) { w.Scope = "orders"; },
       "inspection_version_invalid"},
      {"other platform", productsV2Br, [](Workflow& w) { w.Platform = "shein"; },
       "inspection_version_invalid"},
      {"codex reasoning", productsV2Br, [](Workflow& w) { w.Reasoning = "codex"; },
       "inspection_version_invalid"},
      {"steps differ: not the login code", productsV2Br,
       [](Workflow& w) { stepWithId(w, "all-products").Timeout = 60; }, "inspection_steps_invalid"},
      {"the order-list steps", productsV2Br,
       [](Workflow& w) { w.Steps = PinnedSteps(kTikTokOrdersV4Br).value(); },
       "inspection_steps_invalid"},
      {"steps before assets", productsV2Br,
       [](Workflow& w) {
         w.Steps.pop_back();
         w.Assets = json::Map<std::string>();
       },
       "inspection_steps_invalid"},
      {"without the product list", productsV2Br,
       [](Workflow& w) { w.Assets.erase(std::string(productlist::kTemplateKey)); },
       "inspection_asset_mismatch"},
      {"without the login page", productsV2Br,
       [](Workflow& w) { w.Assets.erase(std::string(loginpage::kProgramKey)); },
       "inspection_asset_mismatch"},
  });
}

TEST(ValidateInspection, SemanticReadRulesInOrder) {
  runCases({
      {"reports passes", readSemantic, [](Workflow&) {}, ""},
      {"orders scope and capability", readSemantic,
       [](Workflow& w) {
         w.Capability = "orders.read";
         w.Scope = "orders";
       },
       ""},
      {"products scope and capability", readSemantic,
       [](Workflow& w) {
         w.Capability = "products.read";
         w.Scope = "products";
       },
       ""},
      {"orders capability with reports scope", readSemantic,
       [](Workflow& w) { w.Capability = "orders.read"; }, "inspection_version_invalid"},
      {"video scope", readSemantic,
       [](Workflow& w) {
         w.Capability = "video_metrics.read";
         w.Scope = "video_metrics";
       },
       "inspection_version_invalid"},
      {"other platform", readSemantic, [](Workflow& w) { w.Platform = "temu"; },
       "inspection_version_invalid"},
      {"codex reasoning", readSemantic, [](Workflow& w) { w.Reasoning = "codex"; },
       "inspection_version_invalid"},
      {"version before capabilities", readSemantic,
       [](Workflow& w) {
         w.Scope = "payment";
         w.MinBridgeCapabilities.SetNull();
       },
       "inspection_version_invalid"},
      {"no capabilities", readSemantic, [](Workflow& w) { w.MinBridgeCapabilities.SetNull(); },
       "semantic_inspection_capabilities_required"},
      {"capabilities before steps", readSemantic,
       [](Workflow& w) {
         w.MinBridgeCapabilities = {"snapshot_v1"};
         w.Steps[1].Action = "click";
       },
       "semantic_inspection_capabilities_required"},
      {"click step", readSemantic, [](Workflow& w) { w.Steps[1].Action = "click"; },
       "semantic_inspection_requires_readonly_steps"},
      {"collection", readSemantic, [](Workflow& w) { w.Steps[2].Collection = CollectionSpec{}; },
       "semantic_inspection_requires_readonly_steps"},
      {"video collection", readSemantic,
       [](Workflow& w) { w.Steps[2].VideoCollection = VideoSpec{}; },
       "semantic_inspection_requires_readonly_steps"},
      {"verification", readSemantic, [](Workflow& w) { w.Steps[2].Verification = "login"; },
       "semantic_inspection_requires_readonly_steps"},
      {"side effect", readSemantic, [](Workflow& w) { w.Steps[2].SideEffect = true; },
       "semantic_inspection_requires_readonly_steps"},
      {"cost limit", readSemantic, [](Workflow& w) { w.Steps[2].Cost = Spend{}; },
       "semantic_inspection_requires_readonly_steps"},
      {"steps before assets", readSemantic,
       [](Workflow& w) {
         w.Steps[2].SideEffect = true;
         w.Assets = json::Map<std::string>();
       },
       "semantic_inspection_requires_readonly_steps"},
      {"without its program", readSemantic,
       [](Workflow& w) { w.Assets.erase(std::string(semanticread::kProgramKey)); },
       "inspection_asset_mismatch"},
  });
}

TEST(ValidateInspection, VideoMetricsFailsClosedUntilItsCheckExists) {
  for (std::string_view key : {videometrics::kSellerVideoPerformanceManifestKey,
                               videometrics::kGmvMaxCreativesManifestKey}) {
    Workflow w = manifest(videometrics::Lookup(key));
    ASSERT_EQ(w.InspectionVersion, "video-metrics.v1");
    w.Assets = assetsOf({catalog::Checksums(), videometrics::Checksums()});
    EXPECT_EQ(CodeOf(validateInspection(w)), "inspection_version_invalid") << key;
  }
}

// The pinned templates, pinned by their canonical bytes.
constexpr std::string_view kLoginTemplate =
    R"json([{"id":"open","action":"navigate","path":"/order","locator":{},"timeout_seconds":30},)json"
    R"json({"postcondition":{"selector":"table,[role=table]"},"post_expect":"orders","id":"native-login",)json"
    R"json("action":"verify","path":"/order","locator":{"role":"button","name":"Fazer login"},)json"
    R"json("secret_ref":"account.halyra_login","verification":"login","timeout_seconds":60},)json"
    R"json({"id":"verify","action":"assert","locator":{"selector":"table,[role=table]"},)json"
    R"json("expect":"orders","timeout_seconds":30},)json"
    R"json({"id":"close","action":"close","locator":{},"timeout_seconds":10}])json";

constexpr std::string_view kOrderListS1 =
    R"json([data-log_page_name=\"orders_list\"] .custom_scroll_table[data-log_module_name=\"table_component\"])json";

std::string orderListTemplate(std::string_view all_orders_tail) {
  const std::string s1(kOrderListS1);
  return std::string(
             R"json([{"id":"open","action":"navigate","path":"/order","locator":{},"timeout_seconds":30},)json") +
         R"json({"postcondition":{"selector":")json" + s1 +
         R"json("},"post_expect":"orders","id":"native-login",)json"
         R"json("action":"verify","path":"/order","locator":{"role":"button","name":"Fazer login"},)json"
         R"json("secret_ref":"account.halyra_login","verification":"login","timeout_seconds":60},)json"
         R"json({"id":"all-ready","action":"wait","locator":{"role":"tab","name":"全部"},"timeout_seconds":30},)json"
         R"json({"id":"all-orders","action":"click","locator":{"role":"tab","name":"全部"},)json" +
         std::string(all_orders_tail) +
         R"json({"collection":{"next":{"selector":".p-pagination-list \u003e li.p-pagination-item-next"},)json"
         R"json("current_page":{"selector":".p-pagination-list \u003e li.p-pagination-item-active"},)json"
         R"json("max_pages":20,"max_page_records":500},"id":"collect","action":"assert",)json"
         R"json("locator":{"selector":")json" +
         s1 +
         R"json("},"expect":"orders","timeout_seconds":300},)json"
         R"json({"id":"close","action":"close","locator":{},"timeout_seconds":10}])json";
}

constexpr std::string_view kProductListTemplate =
    R"json([{"id":"open","action":"navigate","path":"/product/manage","locator":{},"timeout_seconds":60},)json"
    R"json({"postcondition":{"selector":"main .core-table-content-inner \u003e table"},)json"
    R"json("post_expect":"products","id":"native-login","action":"verify","path":"/product/manage",)json"
    R"json("locator":{"role":"button","name":"Fazer login"},"secret_ref":"account.halyra_login",)json"
    R"json("verification":"login","timeout_seconds":60},)json"
    R"json({"id":"all-ready","action":"wait","locator":{"role":"tab","name":"全部"},"timeout_seconds":30},)json"
    R"json({"id":"all-products","action":"click","locator":{"role":"tab","name":"全部"},"timeout_seconds":30},)json"
    R"json({"collection":{"next":{"selector":".core-pagination-list \u003e li.core-pagination-item-next"},)json"
    R"json("current_page":{"selector":".core-pagination-list \u003e li.core-pagination-item-active"},)json"
    R"json("max_pages":20,"max_page_records":500},"id":"collect","action":"assert",)json"
    R"json("locator":{"selector":"main .core-table-content-inner \u003e table"},"expect":"products",)json"
    R"json("timeout_seconds":300},)json"
    R"json({"id":"close","action":"close","locator":{},"timeout_seconds":10}])json";

TEST(PinnedSteps, TemplatesHaveTheirGoldenCanonicalBytes) {
  EXPECT_EQ(canonicalSteps(PinnedSteps(kTikTokOrdersV3Login).value()), kLoginTemplate);
  EXPECT_EQ(canonicalSteps(PinnedSteps(kTikTokOrdersV4Br).value()),
            orderListTemplate(R"json("timeout_seconds":30},)json"));
  EXPECT_EQ(canonicalSteps(PinnedSteps(kTikTokOrdersV4BrCodex).value()),
            orderListTemplate(R"json("expect":"orders","timeout_seconds":60},)json"));
  EXPECT_EQ(canonicalSteps(PinnedSteps(kTikTokProductsV2Br).value()), kProductListTemplate);
}

TEST(PinnedSteps, OnlyTheLoginBearingVersionsHaveTemplates) {
  for (std::string_view v : {"", "tiktok-orders.v2", "tiktok-orders.semantic.v1",
                             "tiktok-read.semantic.v1", "video-metrics.v1", "channel-form.v1"}) {
    EXPECT_EQ(CodeOf(PinnedSteps(v)), "inspection_version_invalid") << v;
  }
  for (std::string_view v : kLoginBearingVersions)
    EXPECT_TRUE(PinnedSteps(v).has_value()) << v;
}

TEST(PinnedSteps, EveryCallReadsAFreshCopy) {
  json::List<Step> first = PinnedSteps(kTikTokOrdersV4Br).value();
  first[0].Path = "/elsewhere";
  EXPECT_EQ(PinnedSteps(kTikTokOrdersV4Br).value()[0].Path, "/order");
}

TEST(Manifests, EveryCompiledInManifestReadsStrictlyAsAWorkflowOfTheCatalog) {
  std::vector<const catalog::AssetTable*> tables = {
      &catalog::Assets(),   &collection::Assets(),  &loginpage::Assets(), &orderlist::Assets(),
      &orderpage::Assets(), &productlist::Assets(), &reporting::Assets(), &videometrics::Assets()};
  int seen = 0;
  for (const catalog::AssetTable* table : tables) {
    for (const catalog::EmbeddedFile& file : table->Files()) {
      if (!file.key.ends_with(".manifest.json")) continue;
      ++seen;
      SCOPED_TRACE(file.key);
      Workflow w = manifest(file.Bytes());
      EXPECT_FALSE(w.ID.empty());
      EXPECT_FALSE(w.Version.empty());
      EXPECT_TRUE(w.Signature.empty() && w.Hash.empty() && w.PublicKey.empty());
      std::optional<catalog::Adapter> adapter = catalog::LookupAdapter(w.Platform);
      ASSERT_TRUE(adapter && adapter->Supported);
      ASSERT_TRUE(adapter->Capabilities.contains(w.Capability));
      EXPECT_EQ(adapter->Capabilities.at(w.Capability), w.Scope);
      EXPECT_GE(w.Steps.size(), 3u);
      EXPECT_EQ(w.Steps.back().Action, "close");
      if (!w.InspectionVersion.empty()) {
        EXPECT_NE(
            std::find(kInspectionVersions.begin(), kInspectionVersions.end(), w.InspectionVersion),
            kInspectionVersions.end());
      }
    }
  }
  EXPECT_EQ(seen, 15);
}

TEST(MatchesPackage, EveryEntryMustBeEqualAndExtrasDoNotMatter) {
  ChecksumMap package = {{"p/a", "1"}, {"p/b", "2"}};
  EXPECT_TRUE(MatchesPackage(package, {{"p/a", "1"}, {"p/b", "2"}, {"q/c", "3"}}));
  EXPECT_FALSE(MatchesPackage(package, {{"p/a", "1"}}));
  EXPECT_FALSE(MatchesPackage(package, {{"p/a", "1"}, {"p/b", "3"}}));
  EXPECT_FALSE(MatchesPackage(package, {{"p/a", "1"}, {"P/b", "2"}}));
  EXPECT_FALSE(MatchesPackage(package, json::Map<std::string>()));
  EXPECT_TRUE(MatchesPackage({}, json::Map<std::string>()));
}

TEST(IsNativeLoginStep, NeedsVerifyLoginTheLoginSecretAndNoProvider) {
  Step login{.ID = "native-login",
             .Action = "verify",
             .SecretRef = "account.halyra_login",
             .Verification = "login"};
  EXPECT_TRUE(IsNativeLoginStep(login));
  for (const auto& change : std::vector<std::function<void(Step&)>>{
           [](Step& s) { s.Provider = "broker"; }, [](Step& s) { s.Action = "type"; },
           [](Step& s) { s.Verification = "mfa"; },
           [](Step& s) { s.SecretRef = "account.password"; }}) {
    Step s = login;
    change(s);
    EXPECT_FALSE(IsNativeLoginStep(s));
  }
}

TEST(InspectionVersions, AreTheNineAndIncludeTheLoginBearingOnes) {
  std::vector<std::string_view> versions(kInspectionVersions.begin(), kInspectionVersions.end());
  EXPECT_THAT(versions, ::testing::ElementsAre(
                            "channel-form.v1", "tiktok-orders.v2", "tiktok-orders.v3-login",
                            "tiktok-orders.v4-br", "tiktok-products.v2-br", "video-metrics.v1",
                            "tiktok-orders.semantic.v1", "tiktok-read.semantic.v1",
                            "tiktok-orders.v4-br-codex"));
  for (std::string_view v : kLoginBearingVersions) {
    EXPECT_THAT(versions, ::testing::Contains(v));
  }
}

TEST(InspectionVersions, TheCatalogListsTheBrazilOriginTheLoginVersionsRequire) {
  EXPECT_THAT(catalog::LookupAdapter(catalog::kTikTokShop)->Origins,
              ::testing::Contains(std::string(kTikTokShopBrazilOrigin)));
}

}  // namespace
}  // namespace vantorra::operations
