#include "internal/testing/workflows.h"

#include <utility>

#include "internal/catalog/plugin.h"
#include "internal/collection/assets.h"
#include "internal/loginpage/assets.h"
#include "internal/operations/constants.h"
#include "internal/operations/digest.h"
#include "internal/operations/inspection.h"
#include "internal/operations/policy.h"
#include "internal/orderlist/assets.h"
#include "internal/orderpage/assets.h"
#include "internal/productlist/assets.h"
#include "internal/verification/assets.h"

namespace vantorra::testing {
namespace {

using operations::CollectionSpec;
using operations::CostGuard;
using operations::Locator;
using operations::Spend;
using operations::Step;
using operations::Workflow;

Workflow tiktokWorkflow(std::string id, std::string capability, std::string scope) {
  return Workflow{.Assets = AssetsOf({catalog::Checksums()}),
                  .ID = std::move(id),
                  .Name = "TikTok Shop test workflow",
                  .Platform = "tiktok-shop",
                  .Capability = std::move(capability),
                  .Scope = std::move(scope),
                  .Version = "1.0.0",
                  .Steps = {}};
}

Step openOrders() {
  return Step{.ID = "open", .Action = "navigate", .Path = "/order", .Timeout = 30};
}

Step closeStep() {
  return Step{.ID = "close", .Action = "close", .Timeout = 10};
}

Step assertStep(std::string id, std::string expect) {
  return Step{.ID = std::move(id),
              .Action = "assert",
              .Locator = Locator{.Role = "table"},
              .Expect = std::move(expect),
              .Timeout = 30};
}

// A "verify" step of a sensitive kind, declaring its side effect.
Step sensitiveStep(std::string id, std::string verification, std::string secret) {
  return Step{.Provider = "halyra.broker",
              .Postcondition = Locator{.Selector = "#done"},
              .PostExpect = "visible",
              .ID = std::move(id),
              .Action = "verify",
              .Locator = Locator{.Role = "button", .Name = "Confirm"},
              .SecretRef = std::move(secret),
              .Verification = std::move(verification),
              .Timeout = 60,
              .SideEffect = true};
}

// A workflow of a login-bearing version: its pinned steps and the packages it must match.
Workflow pinnedWorkflow(std::string_view version, std::string id, std::string capability,
                        std::string scope, std::initializer_list<catalog::ChecksumMap> packages) {
  Workflow w = tiktokWorkflow(std::move(id), std::move(capability), std::move(scope));
  w.InspectionVersion = std::string(version);
  w.Assets = AssetsOf(packages);
  // An unreadable template leaves no steps, which validation refuses.
  w.Steps = operations::PinnedSteps(version).value_or(operations::json::List<Step>{});
  return w;
}

}  // namespace

operations::json::Map<std::string> AssetsOf(std::initializer_list<catalog::ChecksumMap> packages) {
  auto assets = operations::json::Map<std::string>::Empty();
  for (const catalog::ChecksumMap& package : packages) {
    for (const auto& [key, sum] : package)
      assets[key] = sum;
  }
  return assets;
}

void SignWorkflow(const TestSigner& signer, Workflow& workflow) {
  workflow.PublicKey = signer.PublicKeyBase64();
  // A workflow of these builders always encodes; an empty payload would fail verification.
  std::string payload = operations::SignedWorkflowPayload(workflow).value_or(std::string());
  workflow.Hash = operations::Hash(payload);
  workflow.Signature = signer.Sign(payload);
}

Workflow Signed(const TestSigner& signer, Workflow workflow) {
  SignWorkflow(signer, workflow);
  return workflow;
}

void EndWithAssertAndClose(Workflow& workflow) {
  workflow.Steps.push_back(assertStep("check", "orders"));
  workflow.Steps.push_back(closeStep());
}

Workflow OrderReadingWorkflow() {
  Workflow w = tiktokWorkflow("tiktok-shop.orders.read", "orders.read", "orders");
  w.Steps = {openOrders(),
             Step{.ID = "orders-ready",
                  .Action = "wait",
                  .Locator = Locator{.Role = "table"},
                  .Expect = "orders",
                  .Timeout = 30},
             assertStep("verify", "orders"), closeStep()};
  return w;
}

Workflow OrderCollectionWorkflow() {
  Workflow w = OrderReadingWorkflow();
  w.ID = "tiktok-shop.orders.collect";
  w.Assets = AssetsOf({catalog::Checksums(), collection::Checksums()});
  Step& collect = w.Steps[2];
  collect.ID = "collect";
  collect.Timeout = 300;
  collect.Collection = CollectionSpec{
      .Next = Locator{.Selector = ".p-pagination-list > li.p-pagination-item-next"},
      .Current = Locator{.Selector = ".p-pagination-list > li.p-pagination-item-active"},
      .MaxPages = 20,
      .MaxPageRecords = 500};
  return w;
}

Workflow PaymentWorkflow() {
  Workflow w = tiktokWorkflow("tiktok-shop.payment", "payment.submit", "payment");
  w.BrowserPolicy = "browser-policy.v1";
  w.Assets = AssetsOf({catalog::Checksums(), verification::Checksums()});
  Step pay = sensitiveStep("pay", "payment", "payment.token");
  pay.Cost = Spend{.Currency = "BRL", .Amount = 1990, .Units = 1};
  pay.CostGuard = CostGuard{.Amount = Locator{.Selector = "#amount"},
                            .Currency = Locator{.Selector = "#currency"},
                            .Units = Locator{.Selector = "#units"},
                            .MinorDigits = 2,
                            .Decimal = ","};
  w.Steps = {Step{.ID = "open", .Action = "navigate", .Path = "/checkout", .Timeout = 30},
             std::move(pay), assertStep("paid", "visible"), closeStep()};
  return w;
}

Workflow IdentityWorkflow() {
  Workflow w = tiktokWorkflow("tiktok-shop.identity", "identity.verify", "identity");
  w.BrowserPolicy = "browser-policy.v1";
  Step identity = sensitiveStep("identity", "identity", "identity.token");
  identity.Cost = Spend{.Currency = "", .Amount = 0, .Units = 1};
  w.Steps = {Step{.ID = "open", .Action = "navigate", .Path = "/account", .Timeout = 30},
             std::move(identity), assertStep("verified", "visible"), closeStep()};
  return w;
}

Workflow LoginWorkflow() {
  return pinnedWorkflow(operations::kTikTokOrdersV3Login, "tiktok-shop.orders.login-br",
                        "orders.read", "orders",
                        {catalog::Checksums(), loginpage::Checksums(), orderpage::Checksums()});
}

Workflow OrderListWorkflow() {
  return pinnedWorkflow(operations::kTikTokOrdersV4Br, "tiktok-shop.orders.list-br.v4",
                        "orders.read", "orders",
                        {catalog::Checksums(), loginpage::Checksums(), orderpage::Checksums(),
                         orderlist::Checksums(), collection::Checksums()});
}

Workflow OrderListCodexWorkflow() {
  Workflow w = pinnedWorkflow(operations::kTikTokOrdersV4BrCodex,
                              "tiktok-shop.orders.list-br.v4-codex", "orders.read", "orders",
                              {catalog::Checksums(), loginpage::Checksums(), orderpage::Checksums(),
                               orderlist::Checksums(), collection::Checksums()});
  w.Reasoning = "codex";
  return w;
}

Workflow ProductListWorkflow() {
  return pinnedWorkflow(operations::kTikTokProductsV2Br, "tiktok-shop.products.list-br.v2",
                        "products.read", "products",
                        {catalog::Checksums(), productlist::Checksums(), loginpage::Checksums(),
                         collection::Checksums()});
}

}  // namespace vantorra::testing
