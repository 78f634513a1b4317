// The canonical encoder on the fixed trust-path inputs of bench/inputs: a signed 40-step
// workflow as the control plane sends it (pretty-printed, members in its own order), its
// envelope sent with `used_runs` 1 after signing with 0, and a collected data page just under
// the 8 MiB reply cap. The hashes are the ones the signer published with the inputs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "internal/operations/digest.h"
#include "internal/operations/model.h"
#include "internal/operations/policy.h"
#include "internal/platform/json_binding.h"

namespace vantorra::operations {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Input(std::string_view name) {
  return ReadFile(std::string(VANTORRA_BENCH_INPUTS) + "/" + std::string(name));
}

std::string TrustedKey() {
  std::string key = Input("key.txt");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
    key.pop_back();
  return key;
}

TEST(CanonicalGoldenTest, SignedWorkflowReproducesThePublishedBytes) {
  const std::string text = Input("workflow40.json");
  ASSERT_EQ(text.size(), 62133u);
  platform::Result<Workflow> w = json::Read<Workflow>(text);
  ASSERT_TRUE(w) << w.error();
  platform::Result<std::string> canonical = json::Canonical(*w);
  ASSERT_TRUE(canonical);
  EXPECT_EQ(canonical->size(), 37274u);
  EXPECT_EQ(Hash(*canonical), "582abbd9fda620e9a7d5a5ac2f58ab73cc24d0aed831a7fba4956262594ebfd0");
  EXPECT_EQ(digest(*w).value(), Hash(*canonical));

  platform::Result<std::string> payload = SignedWorkflowPayload(*w);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size(), 37008u);
  EXPECT_EQ(Hash(*payload), "62046a2563ba4cb7481701412535d683cb929bcecf0a738db49145fffe22a6c3");
  EXPECT_EQ(w->Hash, Hash(*payload));
  EXPECT_TRUE(VerifyWorkflowSignature(TrustedKey(), *w));

  // Its canonical bytes read back to the same record.
  platform::Result<Workflow> again = json::Read<Workflow>(*canonical);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *w);
}

TEST(CanonicalGoldenTest, EnvelopeVerifiesOnlyWithItsCountersBlanked) {
  platform::Result<Envelope> e = json::Read<Envelope>(Input("envelope.json"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(Hash(json::Canonical(*e).value()),
            "87d7fa7db2e9ef7a60acf73e11e77759764996aba68be60232599b00834782cf");
  EXPECT_EQ(Hash(SignedEnvelopePayload(*e).value()),
            "400d2b149bfe84fdafadd553b5267a6154b92d2eddd493d25d8f9b85ddd0dab4");
  EXPECT_EQ(e->Used, 1);
  EXPECT_TRUE(VerifyEnvelope(TrustedKey(), *e));
  Envelope changed = *e;
  changed.Issuer += "x";
  EXPECT_FALSE(VerifyEnvelope(TrustedKey(), changed));
}

TEST(CanonicalGoldenTest, DataPageAtTheReplyCapReproducesThePublishedBytes) {
  const std::string text = ReadFile(VANTORRA_BENCH_DATAPAGE);
  ASSERT_EQ(text.size(), 8388018u);
  platform::Result<DataPage> page = json::Read<DataPage>(text, {.max_bytes = 8u << 20});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->Records.size(), 105652u);
  platform::Result<std::string> canonical = json::Canonical(*page);
  ASSERT_TRUE(canonical);
  EXPECT_EQ(canonical->size(), 5683750u);
  const std::string want = "eb9f1ec76d26f8b7f7899bac962cd1827b9abda00a696da2cf244279ef7ca72d";
  EXPECT_EQ(Hash(*canonical), want);
  EXPECT_EQ(digest(*page).value(), want);
}

}  // namespace
}  // namespace vantorra::operations
