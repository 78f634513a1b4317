#include "internal/devplane/enqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/catalog/plugin.h"
#include "internal/collection/assets.h"
#include "internal/devplane/test_support.h"
#include "internal/operations/budget.h"
#include "internal/operations/digest.h"
#include "internal/operations/policy.h"
#include "internal/operations/validation.h"
#include "internal/platform/ed25519_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::devplane {
namespace {

using operations::Workflow;
using platform::CodeOf;
using test::SourcePath;

class EnqueueTest : public ::testing::Test {
 protected:
  EnqueueOptions Options() const {
    return {.account = "1", .origin = "https://seller-br.tiktok.com/order?tab=all", .now = now_};
  }
  // The checks the runner makes on an assignment of this task.
  void CheckAsTheRunner(const NewTask& task) {
    const std::string key = f_.key->PublicKeyBase64();
    EXPECT_TRUE(operations::VerifyWorkflow(key, task.workflow));
    operations::Task t{.Account = task.envelope.Account, .Origin = task.origin};
    Result<void> ok = operations::Authorize(key, now_, task.envelope, t, task.workflow);
    EXPECT_TRUE(ok) << ok.error();
  }

  test::StoreFixture f_;
  const Time now_ = f_.clock.now;
};

TEST_F(EnqueueTest, EveryExampleWorkflowIsSignedIntoATaskTheRunnerAccepts) {
  for (std::string_view name : {"order-collection.json", "order-collection-guarded.json",
                                "order-detail.json", "order-list-v4-br.json"}) {
    SCOPED_TRACE(name);
    Result<Workflow> w = ReadWorkflowFile(SourcePath("examples/workflows/" + std::string(name)));
    ASSERT_TRUE(w) << w.error();
    Result<NewTask> task = PrepareTask(*f_.key, *w, Options());
    ASSERT_TRUE(task) << task.error();
    CheckAsTheRunner(*task);
    EXPECT_EQ(task->origin, "https://seller-br.tiktok.com");
    EXPECT_EQ(task->account_native_id, "1");
  }
}

TEST_F(EnqueueTest, TheWorkflowIsSignedOverItsCanonicalPayloadAndTheEnvelopeCoversExactlyIt) {
  Result<Workflow> w = ReadWorkflowFile(SourcePath("examples/workflows/order-collection.json"));
  ASSERT_TRUE(w) << w.error();
  // The named packages' checksums, as the compiled-in files give them.
  for (const auto& package : {catalog::Checksums(), collection::Checksums()}) {
    for (const auto& [key, sum] : package)
      EXPECT_EQ(w->Assets[key], sum) << key;
  }
  Result<NewTask> task = PrepareTask(*f_.key, *w, Options());
  ASSERT_TRUE(task) << task.error();
  const Workflow& signed_w = task->workflow;
  Result<std::string> payload = operations::SignedWorkflowPayload(signed_w);
  ASSERT_TRUE(payload);
  EXPECT_EQ(signed_w.Hash, operations::Hash(*payload));
  EXPECT_EQ(signed_w.PublicKey, f_.key->PublicKeyBase64());
  EXPECT_EQ(signed_w.Status, "approved");

  const operations::Envelope& e = task->envelope;
  EXPECT_EQ(e.WorkflowHash, signed_w.Hash);
  EXPECT_EQ(e.Account, "1");
  EXPECT_EQ(std::vector<std::string>(e.Origins.begin(), e.Origins.end()),
            std::vector<std::string>{"https://seller-br.tiktok.com"});
  EXPECT_EQ(e.Capabilities[0], "orders.read");
  EXPECT_EQ(e.Scopes[0], "orders");
  EXPECT_TRUE(e.Verifications.empty());
  EXPECT_EQ(e.MaxRecords, 1000);
  EXPECT_EQ(e.MaxRuns, 3);
  EXPECT_FALSE(e.Budget) << "nothing costs money";
  EXPECT_TRUE(e.Expires.Equal(now_.Add(std::chrono::hours(1))));
  EXPECT_EQ(e.Issuer, "devplane");

  // Signing anew gives another envelope id but the same workflow bytes.
  Result<NewTask> again = PrepareTask(*f_.key, *w, Options());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->workflow.Hash, signed_w.Hash);
  EXPECT_NE(again->envelope.ID, e.ID);
}

TEST_F(EnqueueTest, AWorkflowThatCostsMoneyGetsTheBudgetItPlans) {
  Result<NewTask> task = PrepareTask(*f_.key, vantorra::testing::PaymentWorkflow(), Options());
  ASSERT_TRUE(task) << task.error();
  ASSERT_TRUE(task->envelope.Budget);
  EXPECT_EQ(task->envelope.Budget->Currency, "BRL");
  EXPECT_EQ(task->envelope.Budget->PerRunAmount, 1990);
  EXPECT_EQ(task->envelope.Budget->TotalAmount, 3 * 1990);
  EXPECT_EQ(task->envelope.Verifications[0], "payment");
  EXPECT_EQ(task->envelope.Providers[0], "halyra.broker");
  CheckAsTheRunner(*task);
}

TEST_F(EnqueueTest, WhatTheRunnerWouldRefuseIsNeverQueued) {
  Workflow w = vantorra::testing::OrderReadingWorkflow();
  Workflow too_short = w;
  too_short.Steps.resize(2);
  Workflow v4 = vantorra::testing::OrderListWorkflow();
  struct Case {
    std::string name;
    Workflow workflow;
    EnqueueOptions options;
    std::string code;
  };
  EnqueueOptions base = Options();
  auto with = [&](auto change) {
    EnqueueOptions o = base;
    change(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"an account that is not the bridge's id", w, with([](auto& o) { o.account = "demo"; }),
       "account_invalid"},
      {"a plain http origin", w, with([](auto& o) { o.origin = "http://seller-br.tiktok.com"; }),
       "origin_invalid"},
      {"an origin with a port", w,
       with([](auto& o) { o.origin = "https://seller-br.tiktok.com:443"; }), "origin_invalid"},
      {"no records allowed", w, with([](auto& o) { o.max_records = 0; }), "max_records_invalid"},
      {"a workflow that does not validate", too_short, base, "workflow_invalid"},
      {"a login-bearing version on another origin", v4,
       with([](auto& o) { o.origin = "https://seller.example.com"; }), "origin_denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(PrepareTask(*f_.key, c.workflow, c.options)), c.code);
  }
}

TEST_F(EnqueueTest, AWorkflowFileIsReadWithItsPackagesOrRefusedWithTheReason) {
  struct Case {
    std::string name;
    std::string text;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", "workflow_file_invalid"},
      {"a member of the wrong type", R"({"id": 7})", "workflow_file_invalid"},
      {"an unknown package", R"({"id": "w", "asset_packages": ["plugins"]})",
       "workflow_file_invalid"},
      {"no packages", R"({"id": "w"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(ReadWorkflowFile(f_.dir.Write("w.json", c.text))), c.code);
  }
  EXPECT_EQ(CodeOf(ReadWorkflowFile(f_.dir.Path("missing.json"))), "workflow_file_unreadable");
  EXPECT_EQ(CodeOf(ReadWorkflowFile(f_.dir.Path(""))), "workflow_file_unreadable");
}

TEST_F(EnqueueTest, TheSigningKeyIsMadeOnceAndKeptOwnerOnly) {
  Result<SigningKey> again = f_.folder->LoadOrCreateKey();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->PublicKeyBase64(), f_.key->PublicKeyBase64());
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(f_.folder->KeyFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(f_.folder->Dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(f_.folder->DatabaseFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  f_.dir.Write("data/workflow-signing.key", "not a key\n");
  EXPECT_EQ(CodeOf(f_.folder->LoadOrCreateKey()), "signing_key_invalid");
}

TEST_F(EnqueueTest, ThePairingFileKeepsItsTokenAcrossStartsAndNamesTheNewAddress) {
  Result<runner::PairingConfig> first =
      f_.folder->Pair(*f_.store, "http://127.0.0.1:4000", *f_.key);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->WorkflowPublicKey, f_.key->PublicKeyBase64());
  EXPECT_EQ(f_.store->AuthenticateRunner(first->Token).value_or(""), kRunnerID);
  Result<runner::PairingConfig> second =
      f_.folder->Pair(*f_.store, "http://127.0.0.1:4001", *f_.key);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->Token, first->Token);
  EXPECT_EQ(f_.folder->PairedBase().value_or(""), "http://127.0.0.1:4001");

  runner::PairingConfig read;
  ASSERT_TRUE(contract::ReadPrivateConfig(f_.folder->PairingFile().string(), read));
  EXPECT_EQ(read, *second) << "the runner reads what was written";
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(f_.folder->PairingFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace vantorra::devplane
