#include "internal/testing/workflows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/operations/validation.h"
#include "internal/testing/test_signer.h"

namespace vantorra::testing {
namespace {

using operations::Workflow;
using platform::CodeOf;

struct Builder {
  std::string name;
  std::function<Workflow()> build;
};

std::vector<Builder> builders() {
  return {{"order reading", OrderReadingWorkflow},
          {"order collection", OrderCollectionWorkflow},
          {"payment", PaymentWorkflow},
          {"identity", IdentityWorkflow},
          {"login template", LoginWorkflow},
          {"order-list template", OrderListWorkflow},
          {"order-list codex", OrderListCodexWorkflow},
          {"product-list template", ProductListWorkflow}};
}

TEST(WorkflowBuilderTest, EveryBuiltWorkflowIsValidAndVerifiesOnceSigned) {
  TestSigner signer;
  for (const Builder& b : builders()) {
    SCOPED_TRACE(b.name);
    Workflow w = b.build();
    EXPECT_EQ(CodeOf(operations::ValidateWorkflow(w)), "");
    EXPECT_EQ(CodeOf(operations::VerifyWorkflow(signer.PublicKeyBase64(), w)),
              "workflow_signature_invalid");
    Workflow signed_workflow = Signed(signer, w);
    EXPECT_EQ(CodeOf(operations::VerifyWorkflow(signer.PublicKeyBase64(), signed_workflow)), "");
  }
}

TEST(WorkflowBuilderTest, AssetsOfUnitesThePackagesAndIsPresentWhenEmpty) {
  auto none = AssetsOf({});
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.IsNull());
  auto both = AssetsOf({{{"a", "1"}}, {{"b", "2"}, {"a", "1"}}});
  EXPECT_EQ(both.size(), 2u);
  EXPECT_EQ(both.at("b"), "2");
}

}  // namespace
}  // namespace vantorra::testing
