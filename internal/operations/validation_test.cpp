#include "internal/operations/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/catalog/plugin.h"
#include "internal/collection/assets.h"
#include "internal/orderpage/assets.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"
#include "internal/verification/assets.h"

namespace vantorra::operations {
namespace {

using platform::CodeOf;
using testing::OrderCollectionWorkflow;
using testing::OrderReadingWorkflow;

std::string validate(const Workflow& w) {
  return CodeOf(ValidateWorkflow(w));
}

// Replaces the steps with: open, `waits` wait steps, the verify assert, close.
void withSteps(Workflow& w, std::size_t total) {
  Step open = w.Steps.front();
  Step wait = w.Steps[1];
  Step check = w.Steps[2];
  Step close = w.Steps.back();
  w.Steps = {open};
  for (std::size_t i = 0; i + 3 < total; ++i) {
    Step s = wait;
    s.ID = "wait-" + std::to_string(i);
    w.Steps.push_back(s);
  }
  w.Steps.push_back(check);
  w.Steps.push_back(close);
}

// Inserts `step` before the final "close" step.
void insertStep(Workflow& w, Step step) {
  w.Steps.insert(w.Steps.end() - 1, std::move(step));
}

Step nativeLogin() {
  return Step{.Postcondition = Locator{.Selector = "table"},
              .PostExpect = "orders",
              .ID = "native-login",
              .Action = "verify",
              .Path = "/order",
              .Locator = Locator{.Role = "button", .Name = "Fazer login"},
              .SecretRef = "account.halyra_login",
              .Verification = "login",
              .Timeout = 60};
}

Step typeLogin() {
  return Step{.Provider = "halyra.broker",
              .ID = "type-password",
              .Action = "type",
              .Locator = Locator{.Selector = "#password"},
              .SecretRef = "account.password",
              .Verification = "login",
              .Timeout = 30};
}

Step mfaVerify() {
  return Step{.Provider = "halyra.broker",
              .Postcondition = Locator{.Selector = "#ok"},
              .PostExpect = "visible",
              .ID = "mfa",
              .Action = "verify",
              .Locator = Locator{.Selector = "#code"},
              .SecretRef = "mfa.response",
              .Verification = "mfa",
              .Timeout = 60};
}

Step clickStep() {
  return Step{.ID = "click", .Action = "click", .Locator = {.Selector = "#b"}, .Timeout = 30};
}

Step& pay(Workflow& w) {
  return w.Steps[1];
}

std::string flipped(std::string sum) {
  sum[0] = sum[0] == '0' ? '1' : '0';
  return sum;
}

struct Case {
  std::string name;
  std::function<Workflow()> base;
  std::function<void(Workflow&)> change;
  std::string code;  // "" when the workflow stays valid
};

// Every code of workflow validation, in the order the rules raise them, with the edge cases
// around each limit.
std::vector<Case> cases() {
  const auto R = OrderReadingWorkflow;
  const auto C = OrderCollectionWorkflow;
  const auto P = testing::PaymentWorkflow;
  const auto I = testing::IdentityWorkflow;
  const std::string sel257(257, 'a');
  std::string expect161(161, 'x');
  std::string han53, han54;  // 159 and 162 bytes of UTF-8
  for (int i = 0; i < 53; ++i)
    han53 += "全";
  han54 = han53 + "全";
  return {
      // 1. Channel workflows.
      {"channel-form version", R, [](Workflow& w) { w.InspectionVersion = "channel-form.v1"; },
       "channel_workflow_invalid"},
      {"channel account", R, [](Workflow& w) { w.ChannelAccountID = "acct"; },
       "channel_workflow_invalid"},
      {"channel step", R, [](Workflow& w) { w.Steps[1].Channel = ChannelSpec{}; },
       "channel_workflow_invalid"},
      // 2. Inspection version (before the reasoning check).
      {"inspection program without version", R,
       [](Workflow& w) {
         w.Reasoning = "gpt";
         w.Assets[std::string(orderpage::kProgramKey)] = "00";
       },
       "inspection_version_required"},
      {"unknown version", R, [](Workflow& w) { w.InspectionVersion = "tiktok-orders.v9"; },
       "inspection_version_invalid"},
      // 3. Reasoning.
      {"reasoning mode", R, [](Workflow& w) { w.Reasoning = "gpt"; }, "reasoning_mode_invalid"},
      {"reasoning codex", R, [](Workflow& w) { w.Reasoning = "codex"; }, ""},
      // 4. Plug-in assets.
      {"plug-in file missing", R,
       [](Workflow& w) { w.Assets.erase(std::string(catalog::kPluginInspectKey)); },
       "plugin_asset_mismatch"},
      {"optional plug-in files omitted", R,
       [](Workflow& w) {
         for (const auto& [key, sum] : catalog::OptionalChecksums())
           w.Assets.erase(key);
       },
       ""},
      {"optional plug-in file wrong", R,
       [](Workflow& w) {
         auto optional = catalog::OptionalChecksums();
         ASSERT_FALSE(optional.empty());
         w.Assets[optional.begin()->first] = flipped(optional.begin()->second);
       },
       "plugin_asset_mismatch"},
      {"unknown plug-in path claiming nothing", R,
       [](Workflow& w) { w.Assets["plugins/tiktok-shop/extra.js"] = ""; }, ""},
      {"unknown plug-in path with a checksum", R,
       [](Workflow& w) { w.Assets["plugins/tiktok-shop/extra.js"] = std::string(64, 'a'); },
       "plugin_asset_mismatch"},
      // 5. Platform, identity and size.
      {"no id", R, [](Workflow& w) { w.ID.clear(); }, "workflow_invalid"},
      {"no version", R, [](Workflow& w) { w.Version.clear(); }, "workflow_invalid"},
      {"unsupported platform", R, [](Workflow& w) { w.Platform = "amazon"; }, "workflow_invalid"},
      {"unknown platform", R, [](Workflow& w) { w.Platform = "ebay"; }, "workflow_invalid"},
      {"unknown capability", R, [](Workflow& w) { w.Capability = "orders.write"; },
       "workflow_invalid"},
      {"scope differs from capability", R, [](Workflow& w) { w.Scope = "products"; },
       "workflow_invalid"},
      {"2 steps", R, [](Workflow& w) { w.Steps.erase(w.Steps.begin() + 1, w.Steps.begin() + 3); },
       "workflow_invalid"},
      {"3 steps", R, [](Workflow& w) { withSteps(w, 3); }, ""},
      {"40 steps", R, [](Workflow& w) { withSteps(w, 40); }, ""},
      {"41 steps", R, [](Workflow& w) { withSteps(w, 41); }, "workflow_invalid"},
      {"plug-in assets before identity", R,
       [](Workflow& w) {
         w.ID.clear();
         w.Assets.erase(std::string(catalog::kPluginInspectKey));
       },
       "plugin_asset_mismatch"},
      {"size before video steps", R,
       [](Workflow& w) {
         w.Steps.erase(w.Steps.begin() + 1, w.Steps.begin() + 3);
         w.Steps[0].VideoCollection = VideoSpec{};
       },
       "workflow_invalid"},
      // 6 and 7. Video collection and report steps fail closed.
      {"video collection step", R, [](Workflow& w) { w.Steps[2].VideoCollection = VideoSpec{}; },
       "video_spec_invalid"},
      {"report step", R, [](Workflow& w) { w.Steps[2].Report = ReportSpec{}; },
       "report_spec_invalid"},
      // Step rule 1: identity and time limit.
      {"empty step id", R, [](Workflow& w) { w.Steps[1].ID.clear(); }, "step_invalid"},
      {"duplicate step id", R, [](Workflow& w) { w.Steps[2].ID = "open"; }, "step_invalid"},
      {"timeout 0", R, [](Workflow& w) { w.Steps[1].Timeout = 0; }, "step_invalid"},
      {"negative timeout", R, [](Workflow& w) { w.Steps[1].Timeout = -1; }, "step_invalid"},
      {"timeout 60", R, [](Workflow& w) { w.Steps[1].Timeout = 60; }, ""},
      {"timeout 61", R, [](Workflow& w) { w.Steps[1].Timeout = 61; }, "step_invalid"},
      {"collection timeout 300", C, [](Workflow&) {}, ""},
      {"collection timeout 301", C, [](Workflow& w) { w.Steps[2].Timeout = 301; }, "step_invalid"},
      // Step rule 2: collection steps.
      {"second collection step", C,
       [](Workflow& w) {
         Step again = w.Steps[2];
         again.ID = "collect-again";
         insertStep(w, again);
       },
       "collection_spec_invalid"},
      {"collection on a wait step", C,
       [](Workflow& w) { w.Steps[1].Collection = w.Steps[2].Collection; },
       "collection_spec_invalid"},
      {"collection of reports", C,
       [](Workflow& w) {
         w.Capability = "reports.read";
         w.Scope = "reports";
         w.Steps[2].Expect = "reports";
       },
       "collection_spec_invalid"},
      {"collection expect differs", C, [](Workflow& w) { w.Steps[2].Expect = "products"; },
       "collection_spec_invalid"},
      {"collection under codex without the codex version", C,
       [](Workflow& w) { w.Reasoning = "codex"; }, "collection_spec_invalid"},
      {"max_pages 0", C, [](Workflow& w) { w.Steps[2].Collection->MaxPages = 0; },
       "collection_spec_invalid"},
      {"max_pages 21", C, [](Workflow& w) { w.Steps[2].Collection->MaxPages = 21; },
       "collection_spec_invalid"},
      {"max_pages 20 with 21 steps", C, [](Workflow& w) { withSteps(w, 21); }, ""},
      {"max_pages 20 with 22 steps", C, [](Workflow& w) { withSteps(w, 22); },
       "collection_spec_invalid"},
      {"max_page_records 0", C, [](Workflow& w) { w.Steps[2].Collection->MaxPageRecords = 0; },
       "collection_spec_invalid"},
      {"max_page_records 501", C, [](Workflow& w) { w.Steps[2].Collection->MaxPageRecords = 501; },
       "collection_spec_invalid"},
      {"invalid next locator", C, [](Workflow& w) { w.Steps[2].Collection->Next = {}; },
       "collection_spec_invalid"},
      {"invalid current page locator", C,
       [](Workflow& w) { w.Steps[2].Collection->Current = {.Text = "1"}; },
       "collection_spec_invalid"},
      {"click in a collection workflow", C, [](Workflow& w) { insertStep(w, clickStep()); },
       "collection_requires_readonly_workflow"},
      {"native login without a login-bearing version", C,
       [](Workflow& w) { insertStep(w, nativeLogin()); }, "collection_requires_readonly_workflow"},
      {"collection package file missing", C,
       [](Workflow& w) { w.Assets.erase(std::string(collection::kProgramKey)); },
       "collection_asset_mismatch"},
      {"collection rules before the action rule", C,
       [](Workflow& w) { w.Steps[2].Action = "hover"; }, "collection_spec_invalid"},
      // Step rule 3: action.
      {"unknown action", R, [](Workflow& w) { w.Steps[1].Action = "hover"; }, "action_denied"},
      // Step rule 4: tab steps.
      {"tab step with capability", R,
       [](Workflow& w) {
         w.MinBridgeCapabilities = {"tabs_v1"};
         insertStep(w, Step{.ID = "tab", .Action = "switch_tab", .Path = "/order", .Timeout = 30});
       },
       ""},
      {"tab step with a bad path", R,
       [](Workflow& w) {
         w.MinBridgeCapabilities = {"tabs_v1"};
         insertStep(w, Step{.ID = "tab", .Action = "close_tab", .Path = "/a?b", .Timeout = 30});
       },
       "navigation_invalid"},
      {"tab step without capability", R,
       [](Workflow& w) {
         insertStep(w, Step{.ID = "tab", .Action = "close_tab", .Path = "/order", .Timeout = 30});
       },
       "tabs_capability_required"},
      // Step rule 5: declared side effects.
      {"side effect on a click", R,
       [](Workflow& w) {
         Step s = clickStep();
         s.SideEffect = true;
         insertStep(w, s);
       },
       "effect_declaration_required"},
      {"side effect on a login verification", R,
       [](Workflow& w) {
         Step s = mfaVerify();
         s.SideEffect = true;
         insertStep(w, s);
       },
       "effect_declaration_required"},
      // Step rule 6: navigation (more paths in NavigationPathTest).
      {"navigate off the origin", R, [](Workflow& w) { w.Steps[0].Path = "//evil.example/x"; },
       "navigation_invalid"},
      // Step rule 7: secrets.
      {"native login without a login-bearing version", R,
       [](Workflow& w) { insertStep(w, nativeLogin()); }, "native_login_steps_invalid"},
      {"typed password with provider", R, [](Workflow& w) { insertStep(w, typeLogin()); }, ""},
      {"typed password without provider", R,
       [](Workflow& w) {
         Step s = typeLogin();
         s.Provider.clear();
         insertStep(w, s);
       },
       "verification_invalid"},
      {"native login secret typed", R,
       [](Workflow& w) {
         Step s = typeLogin();
         s.SecretRef = "account.halyra_login";
         insertStep(w, s);
       },
       "verification_invalid"},
      {"native login secret with a provider", R,
       [](Workflow& w) {
         Step s = nativeLogin();
         s.Provider = "halyra.broker";
         insertStep(w, s);
       },
       "verification_invalid"},
      {"mismatched secret pair", R,
       [](Workflow& w) {
         Step s = mfaVerify();
         s.SecretRef = "otp.current";
         insertStep(w, s);
       },
       "verification_invalid"},
      {"type without verification", R,
       [](Workflow& w) {
         Step s = typeLogin();
         s.Verification.clear();
         insertStep(w, s);
       },
       "verification_invalid"},
      {"provider of 64 bytes", R,
       [](Workflow& w) {
         Step s = typeLogin();
         s.Provider = std::string(64, 'p');
         insertStep(w, s);
       },
       ""},
      {"provider of 65 bytes", R,
       [](Workflow& w) {
         Step s = typeLogin();
         s.Provider = std::string(65, 'p');
         insertStep(w, s);
       },
       "verification_invalid"},
      {"provider with a blank", R,
       [](Workflow& w) {
         Step s = typeLogin();
         s.Provider = "halyra broker";
         insertStep(w, s);
       },
       "verification_invalid"},
      // Step rule 8: postconditions.
      {"verification without postcondition", R,
       [](Workflow& w) {
         Step s = mfaVerify();
         s.Postcondition.reset();
         insertStep(w, s);
       },
       "verification_postcondition_required"},
      {"verification with an invalid postcondition", R,
       [](Workflow& w) {
         Step s = mfaVerify();
         s.Postcondition = Locator{.Name = "only a name"};
         insertStep(w, s);
       },
       "verification_postcondition_required"},
      {"verification with an unknown post_expect", R,
       [](Workflow& w) {
         Step s = mfaVerify();
         s.PostExpect = "done";
         insertStep(w, s);
       },
       "verification_postcondition_required"},
      {"click with a submit locator", R,
       [](Workflow& w) {
         Step s = clickStep();
         s.Submit = Locator{.Selector = "#submit"};
         insertStep(w, s);
       },
       "verification_action_required"},
      {"wait with a postcondition", R,
       [](Workflow& w) { w.Steps[1].Postcondition = Locator{.Selector = "#x"}; },
       "verification_action_required"},
      {"verification with an invalid submit locator", R,
       [](Workflow& w) {
         Step s = mfaVerify();
         s.Submit = Locator{};
         insertStep(w, s);
       },
       "locator_required"},
      // Step rule 9: sensitive verifications.
      {"payment", P, [](Workflow&) {}, ""},
      {"identity", I, [](Workflow&) {}, ""},
      {"payment without side effect", P, [](Workflow& w) { pay(w).SideEffect = false; },
       "sensitive_verification_invalid"},
      {"payment under another capability", P,
       [](Workflow& w) {
         w.Capability = "identity.verify";
         w.Scope = "identity";
       },
       "sensitive_verification_invalid"},
      {"payment without browser policy", P, [](Workflow& w) { w.BrowserPolicy.clear(); },
       "sensitive_verification_invalid"},
      {"payment without cost limit", P, [](Workflow& w) { pay(w).Cost.reset(); },
       "sensitive_verification_invalid"},
      {"payment cost limit of 0 units", P, [](Workflow& w) { pay(w).Cost->Units = 0; },
       "sensitive_verification_invalid"},
      {"payment cost limit in an unknown currency", P,
       [](Workflow& w) { pay(w).Cost->Currency = "ARS"; }, "sensitive_verification_invalid"},
      {"identity charging without currency", I, [](Workflow& w) { pay(w).Cost->Amount = 5; },
       "sensitive_verification_invalid"},
      {"identity that charges", I,
       [](Workflow& w) {
         pay(w).Cost->Currency = "BRL";
         pay(w).Cost->Amount = 5;
       },
       "identity_must_not_charge"},
      {"identity with a currency", I, [](Workflow& w) { pay(w).Cost->Currency = "BRL"; },
       "identity_must_not_charge"},
      {"payment of nothing", P, [](Workflow& w) { pay(w).Cost->Amount = 0; },
       "payment_cost_guard_required"},
      {"payment without cost guard", P, [](Workflow& w) { pay(w).CostGuard.reset(); },
       "payment_cost_guard_required"},
      {"cost limit on a wait step", R,
       [](Workflow& w) { w.Steps[1].Cost = Spend{.Currency = "", .Amount = 0, .Units = 1}; },
       "unexpected_cost"},
      {"cost guard on a login verification", R,
       [](Workflow& w) {
         Step s = mfaVerify();
         s.CostGuard = CostGuard{};
         insertStep(w, s);
       },
       "unexpected_cost"},
      // Step rule 10: cost guard.
      {"identity with a cost guard", I,
       [](Workflow& w) { pay(w).CostGuard = testing::PaymentWorkflow().Steps[1].CostGuard; },
       "currency_precision_invalid"},
      {"BRL with 0 minor digits", P, [](Workflow& w) { pay(w).CostGuard->MinorDigits = 0; },
       "currency_precision_invalid"},
      {"JPY with 2 minor digits", P, [](Workflow& w) { pay(w).Cost->Currency = "JPY"; },
       "currency_precision_invalid"},
      {"JPY with 0 minor digits", P,
       [](Workflow& w) {
         pay(w).Cost->Currency = "JPY";
         pay(w).CostGuard->MinorDigits = 0;
       },
       ""},
      {"invalid amount locator", P, [](Workflow& w) { pay(w).CostGuard->Amount = {}; },
       "cost_guard_invalid"},
      {"invalid units locator", P,
       [](Workflow& w) { pay(w).CostGuard->Units = {.Candidates = {{.Kind = "xpath"}}}; },
       "cost_guard_invalid"},
      {"unknown decimal separator", P, [](Workflow& w) { pay(w).CostGuard->Decimal = "'"; },
       "cost_guard_invalid"},
      {"decimal point", P, [](Workflow& w) { pay(w).CostGuard->Decimal = "."; }, ""},
      {"cost program not listed", P,
       [](Workflow& w) { w.Assets.erase(std::string(verification::kProgramKey)); },
       "verification_asset_mismatch"},
      {"cost program changed", P,
       [](Workflow& w) {
         auto& sum = w.Assets[std::string(verification::kProgramKey)];
         sum = flipped(sum);
       },
       "verification_asset_mismatch"},
      // Step rule 11: target.
      {"click without locator", R,
       [](Workflow& w) {
         Step s = clickStep();
         s.Locator = {};
         insertStep(w, s);
       },
       "locator_required"},
      {"wait with an oversized selector", R,
       [sel257](Workflow& w) { w.Steps[1].Locator.Selector = sel257; }, "locator_required"},
      {"navigate with an oversized selector", R,
       [sel257](Workflow& w) { w.Steps[0].Locator.Selector = sel257; }, "locator_too_large"},
      {"close with an oversized name", R,
       [](Workflow& w) { w.Steps.back().Locator.Name = std::string(161, 'n'); },
       "locator_too_large"},
      {"expect of 161 bytes", R, [expect161](Workflow& w) { w.Steps[1].Expect = expect161; },
       "locator_too_large"},
      {"expect of 159 UTF-8 bytes", R, [han53](Workflow& w) { w.Steps[1].Expect = han53; }, ""},
      {"expect of 162 UTF-8 bytes", R, [han54](Workflow& w) { w.Steps[1].Expect = han54; },
       "locator_too_large"},
      // Step rule 12: alternatives.
      {"four alternatives under codex", R,
       [](Workflow& w) {
         w.Reasoning = "codex";
         w.Steps[1].Alternatives = json::List<Locator>(4, Locator{.Selector = "table"});
       },
       ""},
      {"five alternatives under codex", R,
       [](Workflow& w) {
         w.Reasoning = "codex";
         w.Steps[1].Alternatives = json::List<Locator>(5, Locator{.Selector = "table"});
       },
       "locator_alternatives_invalid"},
      {"alternatives without codex", R,
       [](Workflow& w) { w.Steps[1].Alternatives = {Locator{.Selector = "table"}}; },
       "locator_alternatives_invalid"},
      {"alternative with only a name", R,
       [](Workflow& w) {
         w.Reasoning = "codex";
         w.Steps[1].Alternatives = {Locator{.Name = "Orders"}};
       },
       "locator_alternatives_invalid"},
      {"alternative with a long role", R,
       [](Workflow& w) {
         w.Reasoning = "codex";
         w.Steps[1].Alternatives = {Locator{.Role = std::string(33, 'r')}};
       },
       "locator_alternatives_invalid"},
      {"alternative with a bad candidate", R,
       [](Workflow& w) {
         w.Reasoning = "codex";
         w.Steps[1].Alternatives = {Locator{.Candidates = {{.Kind = "xpath"}}, .Role = "table"}};
       },
       ""},
      // Step rule 13: order; then the final shape.
      {"close in the middle", R,
       [](Workflow& w) {
         w.Steps[1] = Step{.ID = "early-close", .Action = "close", .Timeout = 10};
         w.Steps[2].Action = "wait";  // would also fail the final shape rule
       },
       "close_must_be_last"},
      {"no assert", R, [](Workflow& w) { w.Steps[2].Action = "wait"; }, "postcondition_required"},
      {"last step not close", R,
       [](Workflow& w) {
         w.Steps.back() =
             Step{.ID = "end", .Action = "wait", .Locator = {.Role = "table"}, .Timeout = 10};
       },
       "postcondition_required"},
      // Final rule: the planned spend.
      {"payments in two currencies", P,
       [](Workflow& w) {
         Step second = pay(w);
         second.ID = "pay-usd";
         second.Cost->Currency = "USD";
         insertStep(w, second);
       },
       "currency_mismatch"},
      {"payments above the money limit", P,
       [](Workflow& w) {
         pay(w).Cost->Amount = 600'000'000'000;
         Step second = pay(w);
         second.ID = "pay-again";
         insertStep(w, second);
       },
       "budget_invalid"},
  };
}

TEST(ValidateWorkflowTest, RulesReturnTheirCodesInOrder) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Workflow w = c.base();
    ASSERT_EQ(validate(w), "") << "base workflow must be valid";
    c.change(w);
    EXPECT_EQ(validate(w), c.code);
  }
}

TEST(ValidateWorkflowTest, PinnedTemplatesPassWithTheirAllTabClickAndNativeLogin) {
  EXPECT_EQ(validate(testing::LoginWorkflow()), "");
  EXPECT_EQ(validate(testing::OrderListWorkflow()), "");
  EXPECT_EQ(validate(testing::OrderListCodexWorkflow()), "");
  EXPECT_EQ(validate(testing::ProductListWorkflow()), "");
}

TEST(ValidateWorkflowTest, PassesOnlyWithTheExactCompiledInChecksums) {
  const Workflow base = OrderCollectionWorkflow();
  ASSERT_EQ(validate(base), "");
  for (const auto& [key, sum] : catalog::Checksums()) {
    SCOPED_TRACE(key);
    Workflow w = base;
    w.Assets[key] = flipped(sum);
    EXPECT_EQ(validate(w), "plugin_asset_mismatch");
  }
  const catalog::ChecksumMap collection = collection::Checksums();
  ASSERT_FALSE(collection.empty());
  for (const auto& [key, sum] : collection) {
    SCOPED_TRACE(key);
    Workflow w = base;
    w.Assets[key] = flipped(sum);
    EXPECT_EQ(validate(w), "collection_asset_mismatch");
    w.Assets.erase(key);
    EXPECT_EQ(validate(w), "collection_asset_mismatch");
  }
}

TEST(ValidateWorkflowTest, NavigationPaths) {
  struct Path {
    std::string path;
    bool valid;
  };
  for (const Path& p : std::vector<Path>{{"/order", true},
                                         {"/product/manage", true},
                                         {"/", true},
                                         {"/a%20b", true},
                                         {"", false},
                                         {"order", false},
                                         {"//seller-br.tiktok.com/order", false},
                                         {"https://seller-br.tiktok.com/order", false},
                                         {"javascript:alert(1)", false},
                                         {"/order?tab=all", false},
                                         {"/order?", false},
                                         {"/order#top", false},
                                         {"/order#", false},
                                         {"/\\evil.example/order", false},
                                         {"/order list", false},
                                         {"/order\n", false}}) {
    SCOPED_TRACE(p.path);
    Workflow w = OrderReadingWorkflow();
    w.Steps[0].Path = p.path;
    EXPECT_EQ(validate(w), p.valid ? "" : "navigation_invalid");
  }
}

TEST(ValidLocatorTest, Table) {
  struct Row {
    std::string name;
    Locator locator;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"selector", {.Selector = "#a"}, true},
      {"role", {.Role = "button"}, true},
      {"role_name candidate with empty name",
       {.Candidates = {{.Kind = "role_name", .Role = "button"}}},
       true},
      {"css, text and label candidates",
       {.Candidates = {{.Kind = "css", .Selector = "#a"},
                       {.Kind = "text", .Text = "Pedidos"},
                       {.Kind = "label", .Label = "Busca"}}},
       true},
      {"xpath candidate", {.Candidates = {{.Kind = "xpath", .Selector = "//a"}}}, false},
      {"css candidate without selector", {.Candidates = {{.Kind = "css", .Text = "x"}}}, false},
      {"text candidate without text", {.Candidates = {{.Kind = "text"}}}, false},
      {"label candidate without label", {.Candidates = {{.Kind = "label"}}}, false},
      {"role_name candidate without role",
       {.Candidates = {{.Kind = "role_name", .Name = "x"}}},
       false},
      {"only text", {.Text = "Pedidos"}, false},
      {"only name", {.Name = "Pedidos"}, false},
      {"only label", {.Label = "Pedidos"}, false},
      {"empty", {}, false},
      {"8 candidates",
       {.Candidates = json::List<LocatorCandidate>(8, {.Kind = "css", .Selector = "a"})},
       true},
      {"9 candidates",
       {.Candidates = json::List<LocatorCandidate>(9, {.Kind = "css", .Selector = "a"})},
       false},
      {"selector of 256 bytes", {.Selector = std::string(256, 's')}, true},
      {"selector of 257 bytes", {.Selector = std::string(257, 's')}, false},
      {"role of 33 bytes", {.Role = std::string(33, 'r')}, false},
      {"name of 161 bytes", {.Role = "button", .Name = std::string(161, 'n')}, false},
      {"label of 161 bytes", {.Role = "button", .Label = std::string(161, 'l')}, false},
      {"text of 161 bytes", {.Role = "button", .Text = std::string(161, 't')}, false},
      {"candidate selector of 257 bytes",
       {.Candidates = {{.Kind = "css", .Selector = std::string(257, 's')}}},
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(validLocator(r.locator), r.valid);
  }
}

TEST(IsAllTabClickTest, Table) {
  const Step tab{.ID = "all-orders",
                 .Action = "click",
                 .Locator = {.Role = "tab", .Name = "全部"},
                 .Timeout = 30};
  struct Row {
    std::string name;
    std::function<void(Step&)> change;
    std::string version;
    bool all_tab;
  };
  const std::vector<Row> rows = {
      {"orders list", [](Step&) {}, "tiktok-orders.v4-br", true},
      {"orders list codex", [](Step&) {}, "tiktok-orders.v4-br-codex", true},
      {"no version", [](Step&) {}, "", false},
      {"login version", [](Step&) {}, "tiktok-orders.v3-login", false},
      {"products id under products", [](Step& s) { s.ID = "all-products"; },
       "tiktok-products.v2-br", true},
      {"orders id under products", [](Step&) {}, "tiktok-products.v2-br", false},
      {"with a selector", [](Step& s) { s.Locator.Selector = "[role=tab]"; }, "tiktok-orders.v4-br",
       false},
      {"with a candidate",
       [](Step& s) { s.Locator.Candidates = {{.Kind = "text", .Text = "全部"}}; },
       "tiktok-orders.v4-br", false},
      {"another tab", [](Step& s) { s.Locator.Name = "Todos"; }, "tiktok-orders.v4-br", false},
      {"not a tab", [](Step& s) { s.Locator.Role = "button"; }, "tiktok-orders.v4-br", false},
      {"a wait", [](Step& s) { s.Action = "wait"; }, "tiktok-orders.v4-br", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Step s = tab;
    r.change(s);
    EXPECT_EQ(IsAllTabClick(s, r.version), r.all_tab);
  }
}

TEST(VerifyWorkflowTest, ChecksTheSignatureBeforeTheShape) {
  testing::TestSigner signer, other;
  const std::string key = signer.PublicKeyBase64();
  Workflow w = testing::Signed(signer, OrderReadingWorkflow());
  EXPECT_EQ(CodeOf(VerifyWorkflow(key, w)), "");
  EXPECT_EQ(CodeOf(VerifyWorkflow(other.PublicKeyBase64(), w)), "workflow_signature_invalid");

  Workflow tampered = w;
  tampered.Steps[0].Path = "/orders";
  EXPECT_EQ(CodeOf(VerifyWorkflow(key, tampered)), "workflow_signature_invalid");

  Workflow bad_shape = OrderReadingWorkflow();
  bad_shape.Steps[1].Timeout = 61;
  EXPECT_EQ(CodeOf(VerifyWorkflow(key, bad_shape)), "workflow_signature_invalid");
  EXPECT_EQ(CodeOf(VerifyWorkflow(key, testing::Signed(signer, bad_shape))), "step_invalid");
}

}  // namespace
}  // namespace vantorra::operations
