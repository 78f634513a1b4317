#include "internal/operations/policy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/operations/constants.h"
#include "internal/operations/digest.h"
#include "internal/operations/model.h"
#include "internal/platform/encoding.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"
#include "internal/testing/test_signer.h"

namespace vantorra::operations {
namespace {

using platform::CodeOf;
using platform::Result;
using platform::Time;
using std::chrono::seconds;

using Signer = testing::TestSigner;

Time At(std::string_view text) {
  Result<Time> t = Time::Parse(text);
  if (!t) ADD_FAILURE() << "bad test time " << text;
  return t.value_or(Time{});
}

// Signs the workflow as the control plane does: key, payload hash, signature over the payload.
void SignWorkflow(const Signer& signer, Workflow& w) {
  w.PublicKey = signer.PublicKeyBase64();
  std::string payload = SignedWorkflowPayload(w).value();
  w.Hash = Hash(payload);
  w.Signature = signer.Sign(payload);
}

void SignEnvelope(const Signer& signer, Envelope& e) {
  e.Signature = signer.Sign(SignedEnvelopePayload(e).value());
}

// ---- signed payloads ---------------------------------------------------------------------

TEST(SignedPayloadTest, WorkflowPayloadBlanksTheReleaseBookkeeping) {
  Workflow w{.Assets = {{"b.js", "22"}, {"a.js", "11"}},
             .ID = "wf-1",
             .Name = "Orders <BR> & more",
             .Platform = "tiktok-shop",
             .Capability = "orders.read",
             .Scope = "orders",
             .Version = "1",
             .Status = "active",
             .Rollout = 50,
             .Previous = "wf-0",
             .Hash = "h",
             .Signature = "s",
             .PublicKey = "k",
             .Steps = {Step{.ID = "s1", .Action = "navigate", .Path = "/order", .Timeout = 30}},
             .Created = At("2026-03-01T12:00:00.5-03:00")};
  EXPECT_EQ(SignedWorkflowPayload(w).value(),
            R"({"assets_sha256":{"a.js":"11","b.js":"22"},"id":"wf-1",)"
            R"("name":"Orders \u003cBR\u003e \u0026 more","platform":"tiktok-shop",)"
            R"("capability":"orders.read","data_scope":"orders","version":"1","status":"",)"
            R"("rollout_percent":0,"sha256":"","signature":"","public_key":"",)"
            R"("steps":[{"id":"s1","action":"navigate","path":"/order","locator":{},)"
            R"("timeout_seconds":30}],"created_at":"0001-01-01T00:00:00Z"})");
}

TEST(SignedPayloadTest, EnvelopePayloadBlanksSignatureUsedRunsAndRevocation) {
  Envelope e{.Budget = BudgetLimit{.Currency = "BRL",
                                   .TotalAmount = 10000,
                                   .PerRunAmount = 5000,
                                   .TotalUnits = 4,
                                   .PerRunUnits = 1},
             .ID = "env-1",
             .Account = "acct-1",
             .Capabilities = {"orders.read"},
             .Origins = {"https://seller-br.tiktok.com"},
             .Scopes = {"orders"},
             .Verifications = json::List<std::string>::Empty(),
             .MaxRuns = 5,
             .Used = 3,
             .MaxRecords = 1000,
             .Expires = At("2026-03-02T00:00:00+00:00"),
             .Policy = "agent-first.v1",
             .WorkflowHash = "abc",
             .Signature = "sig",
             .Revoked = true,
             .Issuer = "cp"};
  EXPECT_EQ(SignedEnvelopePayload(e).value(),
            R"({"budget":{"currency":"BRL","total_amount_minor":10000,)"
            R"("per_run_amount_minor":5000,"total_units":4,"per_run_units":1},)"
            R"("id":"env-1","store_account_id":"acct-1","allowed_capabilities":["orders.read"],)"
            R"("allowed_origins":["https://seller-br.tiktok.com"],"data_scopes":["orders"],)"
            R"("allowed_verifications":[],"max_runs":5,"used_runs":0,"max_records":1000,)"
            R"("expires_at":"2026-03-02T00:00:00Z","policy_version":"agent-first.v1",)"
            R"("workflow_sha256":"abc","signature":"","revoked":false,"issuer":"cp"})");
}

// ---- the workflow signature --------------------------------------------------------------

ChannelSpec PriceChannelSpec() {
  ChannelProbe probe{.Selector = "#price", .Read = "value", .Decimals = 2};
  return {.QueryCount = {.Selector = ".row", .Read = "count"},
          .QueryReady = {.Selector = "#ready", .Read = "text"},
          .QueryReadyValue = "ok",
          .Operation = "price_set",
          .Path = "/goods/price",
          .Account = {.Selector = "#acct", .Read = "text"},
          .AccountMarker = "shop-1",
          .Actions = {ChannelAction{.Action = "type", .Selector = "#price", .ValuePath = "/price"}},
          .Submit = "#save",
          .ExternalID = {.Selector = "#id", .Read = "text"},
          .State = {.Selector = "#state", .Read = "text"},
          .SuccessState = "saved",
          .Fields = {ChannelField{.Path = "/price", .Probe = probe}},
          .QueryPath = "/goods/list",
          .QueryInput = "#q",
          .QueryValuePath = "/price",
          .ObservedAt = At("2026-02-28T10:00:00Z"),
          .EvidenceSHA256 = std::string(64, 'e')};
}

VideoSpec VideoPageSpec() {
  return {.Path = "/video/performance",
          .SchemaVersion = "video-metrics.v1",
          .SourceKind = "seller_video_performance",
          .Grain = "video",
          .Root = "#root",
          .Rows = "tr",
          .Identity = {{"shop", "#shop"}},
          .Metrics = {VideoMetricSpec{
              .Name = "gmv", .Unit = "money", .DecimalPlaces = 2, .Selector = ".gmv"}},
          .Timezone = "America/Sao_Paulo",
          .Currency = "BRL",
          .MaxPages = 3,
          .MaxPageRows = 50};
}

// A workflow with a member of every kind the signature covers: lists, the assets map, plain
// steps, a collection, a channel form, a video spec and a cost limit.
Workflow FullWorkflow() {
  Workflow w{.MinBridgeCapabilities = {"tabs_v1", "evaluate_hash"},
             .InspectionVersion = "tiktok-orders.v2",
             .BrowserPolicy = "policy.v2",
             .Assets = {{"orderpage/observe.js", std::string(64, 'a')},
                        {"orderpage/checksums.txt", std::string(64, 'b')}},
             .ID = "wf-orders",
             .Name = "Pedidos",
             .Platform = "tiktok-shop",
             .Capability = "orders.read",
             .Scope = "orders",
             .Version = "2026.3.1",
             .Status = "active",
             .Rollout = 100,
             .Previous = "wf-orders-old",
             .Created = At("2026-03-01T09:00:00-03:00")};
  w.Steps.push_back({.ID = "open", .Action = "navigate", .Path = "/order", .Timeout = 30});
  w.Steps.push_back({.Collection = CollectionSpec{.Next = {.Selector = "[data-vantorra-next]"},
                                                  .Current = {.Selector = ".current"},
                                                  .MaxPages = 5,
                                                  .MaxPageRecords = 50},
                     .ID = "read",
                     .Action = "assert",
                     .Locator = {.Role = "table"},
                     .Expect = "orders",
                     .Timeout = 300});
  w.Steps.push_back(
      {.Channel = PriceChannelSpec(), .ID = "price", .Action = "click", .Timeout = 60});
  w.Steps.push_back(
      {.VideoCollection = VideoPageSpec(), .ID = "videos", .Action = "assert", .Timeout = 300});
  w.Steps.push_back({.Provider = "broker-1",
                     .Postcondition = Locator{.Selector = "#paid"},
                     .PostExpect = "visible",
                     .Cost = Spend{.Currency = "BRL", .Amount = 1999, .Units = 1},
                     .ID = "pay",
                     .Action = "verify",
                     .SecretRef = "payment.token",
                     .Verification = "payment",
                     .Timeout = 60,
                     .SideEffect = true});
  return w;
}

TEST(VerifyWorkflowSignatureTest, AcceptsAWorkflowSignedOverItsPayload) {
  Signer signer;
  Workflow w = FullWorkflow();
  SignWorkflow(signer, w);
  EXPECT_TRUE(VerifyWorkflowSignature(signer.PublicKeyBase64(), w));
}

// The control plane's bytes: the workflow arrives as JSON text with its members in another
// order, in another key case and with whitespace; the runner must rebuild exactly the bytes
// that were signed.
TEST(VerifyWorkflowSignatureTest, VerifiesAWorkflowDecodedFromJsonText) {
  Signer signer;
  const std::string payload =
      R"({"assets_sha256":{"a.js":"11","b.js":"22"},"id":"wf-1","name":"Orders","platform":)"
      R"("tiktok-shop","capability":"orders.read","data_scope":"orders","version":"1",)"
      R"("status":"","rollout_percent":0,"sha256":"","signature":"","public_key":"","steps":)"
      R"([{"id":"s1","action":"navigate","path":"/order","locator":{},"timeout_seconds":30}],)"
      R"("created_at":"0001-01-01T00:00:00Z"})";
  const std::string text = R"({
    "Created_At": "2026-03-01T12:00:00.250-03:00",
    "steps": [ { "timeout_seconds": 30, "locator": {}, "path": "/order", "action": "navigate",
                 "id": "s1", "unknown_member": true } ],
    "public_key": ")" + signer.PublicKeyBase64() +
                           R"(",
    "signature": ")" + signer.Sign(payload) +
                           R"(",
    "sha256": ")" + Hash(payload) +
                           R"(",
    "previous_id": "wf-0", "rollout_percent": 25, "status": "active",
    "version": "1", "data_scope": "orders", "capability": "orders.read",
    "platform": "tiktok-shop", "name": "Orders", "id": "wf-1",
    "assets_sha256": { "b.js": "22", "a.js": "11" }
  })";
  Result<Workflow> w = json::Read<Workflow>(text);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(SignedWorkflowPayload(*w).value(), payload);
  EXPECT_TRUE(VerifyWorkflowSignature(signer.PublicKeyBase64(), *w));
}

struct WorkflowChange {
  std::string_view name;
  std::function<void(Workflow&)> apply;
};

std::vector<WorkflowChange> SignedMemberChanges() {
  return {
      {"step timeout", [](Workflow& w) { w.Steps[0].Timeout = 31; }},
      {"step path", [](Workflow& w) { w.Steps[0].Path = "/order/"; }},
      {"step locator", [](Workflow& w) { w.Steps[1].Locator.Role = "grid"; }},
      {"collection limit", [](Workflow& w) { w.Steps[1].Collection->MaxPages = 6; }},
      {"step provider", [](Workflow& w) { w.Steps[4].Provider = "broker-2"; }},
      {"cost limit amount", [](Workflow& w) { w.Steps[4].Cost->Amount = 2000; }},
      {"cost limit removed", [](Workflow& w) { w.Steps[4].Cost.reset(); }},
      {"side effect", [](Workflow& w) { w.Steps[4].SideEffect = false; }},
      {"steps reordered", [](Workflow& w) { std::swap(w.Steps[0], w.Steps[1]); }},
      {"step removed", [](Workflow& w) { w.Steps.pop_back(); }},
      {"asset checksum", [](Workflow& w) { w.Assets["orderpage/observe.js"][63] = 'f'; }},
      {"asset added", [](Workflow& w) { w.Assets["extra.js"] = std::string(64, 'c'); }},
      {"name", [](Workflow& w) { w.Name = "Pedidos "; }},
      {"id", [](Workflow& w) { w.ID = "wf-other"; }},
      {"capability", [](Workflow& w) { w.Capability = "products.read"; }},
      {"data scope", [](Workflow& w) { w.Scope = "products"; }},
      {"version", [](Workflow& w) { w.Version = "2026.3.2"; }},
      {"inspection version", [](Workflow& w) { w.InspectionVersion = "tiktok-orders.v4-br"; }},
      {"reasoning", [](Workflow& w) { w.Reasoning = "codex"; }},
      {"bridge capabilities", [](Workflow& w) { w.MinBridgeCapabilities.pop_back(); }},
      {"browser policy", [](Workflow& w) { w.BrowserPolicy = "policy.v3"; }},
      {"channel account", [](Workflow& w) { w.ChannelAccountID = "temu-1"; }},
      {"channel field probe selector",
       [](Workflow& w) { w.Steps[2].Channel->Fields[0].Probe.Selector = "#price2"; }},
      {"channel action", [](Workflow& w) { w.Steps[2].Channel->Actions[0].Decimals = 2; }},
      {"channel observed at",
       [](Workflow& w) {
         w.Steps[2].Channel->ObservedAt = w.Steps[2].Channel->ObservedAt.Add(seconds(1));
       }},
      {"video metric decimal places",
       [](Workflow& w) { w.Steps[3].VideoCollection->Metrics[0].DecimalPlaces = 3; }},
      {"video identity selector",
       [](Workflow& w) { w.Steps[3].VideoCollection->Identity["shop"] = "#shop2"; }},
      {"video max pages", [](Workflow& w) { w.Steps[3].VideoCollection->MaxPages = 4; }},
  };
}

TEST(VerifyWorkflowSignatureTest, ChangingAnySignedMemberBreaksTheSignature) {
  Signer signer;
  Workflow signed_workflow = FullWorkflow();
  SignWorkflow(signer, signed_workflow);
  for (const WorkflowChange& change : SignedMemberChanges()) {
    SCOPED_TRACE(change.name);
    Workflow w = signed_workflow;
    change.apply(w);
    EXPECT_EQ(CodeOf(VerifyWorkflowSignature(signer.PublicKeyBase64(), w)),
              "workflow_signature_invalid");
    // Recomputing `sha256` over the changed payload does not help: the signature still fails.
    w.Hash = Hash(SignedWorkflowPayload(w).value());
    EXPECT_EQ(CodeOf(VerifyWorkflowSignature(signer.PublicKeyBase64(), w)),
              "workflow_signature_invalid");
  }
}

TEST(VerifyWorkflowSignatureTest, ChangingABlankedMemberKeepsTheSignature) {
  Signer signer;
  Workflow signed_workflow = FullWorkflow();
  SignWorkflow(signer, signed_workflow);
  const WorkflowChange changes[] = {
      {"status", [](Workflow& w) { w.Status = "retired"; }},
      {"rollout percent", [](Workflow& w) { w.Rollout = 5; }},
      {"previous id", [](Workflow& w) { w.Previous = "wf-orders-older"; }},
      {"previous id removed", [](Workflow& w) { w.Previous.clear(); }},
      {"created at", [](Workflow& w) { w.Created = At("2030-01-01T00:00:00Z"); }},
      {"created at zero", [](Workflow& w) { w.Created = Time{}; }},
  };
  for (const WorkflowChange& change : changes) {
    SCOPED_TRACE(change.name);
    Workflow w = signed_workflow;
    change.apply(w);
    EXPECT_TRUE(VerifyWorkflowSignature(signer.PublicKeyBase64(), w));
  }
}

// Another spelling of the same 32 bytes: without padding, or with the two unused low bits of
// the last digit set (which lenient decoders accept).
std::vector<std::string> OtherSpellings(const std::string& key) {
  std::string unpadded = key.substr(0, key.size() - 1);
  std::string dirty = key;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t digit = alphabet.find(dirty[dirty.size() - 2]);
  dirty[dirty.size() - 2] = alphabet[digit | 1];
  return {unpadded, dirty, key + "\n", " " + key};
}

TEST(VerifyWorkflowSignatureTest, RefusesKeysAndSignaturesThatDoNotMatchExactly) {
  Signer signer;
  Signer other;
  Workflow signed_workflow = FullWorkflow();
  SignWorkflow(signer, signed_workflow);
  const std::string trusted = signer.PublicKeyBase64();
  ASSERT_EQ(trusted.size(), 44u);
  ASSERT_EQ(trusted.back(), '=');

  struct Case {
    std::string name;
    std::string trusted;
    std::function<void(Workflow&)> apply;
  };
  std::vector<Case> cases = {
      {"trusted key of another signer", other.PublicKeyBase64(), [](Workflow&) {}},
      {"workflow names another key", trusted,
       [&](Workflow& w) { w.PublicKey = other.PublicKeyBase64(); }},
      {"signed by another key with its key named", trusted,
       [&](Workflow& w) { SignWorkflow(other, w); }},
      {"signed by another key naming the trusted key", trusted,
       [&](Workflow& w) {
         SignWorkflow(other, w);
         w.PublicKey = trusted;
       }},
      {"empty public key", trusted, [](Workflow& w) { w.PublicKey.clear(); }},
      {"empty trusted key and public key", "", [](Workflow& w) { w.PublicKey.clear(); }},
      {"trusted key of 31 bytes", platform::Base64Encode(std::string(31, 'k')),
       [](Workflow& w) { w.PublicKey = platform::Base64Encode(std::string(31, 'k')); }},
      {"empty signature", trusted, [](Workflow& w) { w.Signature.clear(); }},
      {"signature not base64", trusted, [](Workflow& w) { w.Signature = "!!" + w.Signature; }},
      {"signature of 63 bytes", trusted,
       [](Workflow& w) {
         w.Signature =
             platform::Base64Encode(platform::Base64Decode(w.Signature).value().substr(1));
       }},
      {"signature over the hash instead of the payload", trusted,
       [&](Workflow& w) { w.Signature = signer.Sign(w.Hash); }},
      {"sha256 in upper case", trusted,
       [](Workflow& w) {
         for (char& c : w.Hash)
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"sha256 empty", trusted, [](Workflow& w) { w.Hash.clear(); }},
  };
  for (const std::string& spelling : OtherSpellings(trusted)) {
    ASSERT_EQ(platform::Base64Decode(spelling).value_or(signer.PublicKey()), signer.PublicKey());
    cases.push_back({"public key spelt " + spelling, trusted,
                     [spelling](Workflow& w) { w.PublicKey = spelling; }});
    cases.push_back({"trusted key and public key spelt " + spelling, spelling,
                     [spelling](Workflow& w) { w.PublicKey = spelling; }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workflow w = signed_workflow;
    c.apply(w);
    EXPECT_EQ(CodeOf(VerifyWorkflowSignature(c.trusted, w)), "workflow_signature_invalid");
  }
}

TEST(VerifyWorkflowSignatureTest, FailsClosedWhenThePayloadCannotBeEncoded) {
  Signer signer;
  Workflow w = FullWorkflow();
  SignWorkflow(signer, w);
  // A time beyond the year 9999 inside a signed member cannot be written canonically.
  w.Steps[2].Channel->ObservedAt = Time::FromUnix(300'000'000'000).value();
  EXPECT_EQ(CodeOf(SignedWorkflowPayload(w)), "time_out_of_range");
  EXPECT_EQ(CodeOf(VerifyWorkflowSignature(signer.PublicKeyBase64(), w)),
            "workflow_signature_invalid");
}

// ---- the envelope signature --------------------------------------------------------------

Envelope FullEnvelope(const std::string& workflow_hash) {
  return {.Budget = BudgetLimit{.Currency = "BRL",
                                .TotalAmount = 100000,
                                .PerRunAmount = 5000,
                                .TotalUnits = 20,
                                .PerRunUnits = 2},
          .Providers = {"broker-1"},
          .ID = "env-1",
          .Account = "acct-1",
          .Capabilities = {"reports.read", "orders.read"},
          .Origins = {"https://seller-us.tiktok.com", "https://seller-br.tiktok.com"},
          .Scopes = {"orders"},
          .Verifications = {"payment", "login"},
          .MaxRuns = 10,
          .Used = 3,
          .MaxRecords = 500,
          .Expires = At("2026-03-01T13:00:00Z"),
          .Policy = std::string(kPolicyVersion),
          .WorkflowHash = workflow_hash,
          .Issuer = "control-plane"};
}

struct EnvelopeChange {
  std::string_view name;
  std::function<void(Envelope&)> apply;
};

TEST(VerifyEnvelopeTest, CoversEveryMemberButSignatureUsedRunsAndRevocation) {
  Signer signer;
  Envelope signed_envelope = FullEnvelope(std::string(64, 'a'));
  SignEnvelope(signer, signed_envelope);
  const std::string key = signer.PublicKeyBase64();
  EXPECT_TRUE(VerifyEnvelope(key, signed_envelope));

  const EnvelopeChange kept[] = {
      {"used runs 3 to 4", [](Envelope& e) { e.Used = 4; }},
      {"used runs beyond max runs", [](Envelope& e) { e.Used = 11; }},
      {"revoked", [](Envelope& e) { e.Revoked = true; }},
  };
  for (const EnvelopeChange& change : kept) {
    SCOPED_TRACE(change.name);
    Envelope e = signed_envelope;
    change.apply(e);
    EXPECT_TRUE(VerifyEnvelope(key, e));
  }

  const EnvelopeChange broken[] = {
      {"budget per-run amount", [](Envelope& e) { e.Budget->PerRunAmount = 5001; }},
      {"budget removed", [](Envelope& e) { e.Budget.reset(); }},
      {"provider added", [](Envelope& e) { e.Providers.push_back("broker-2"); }},
      {"max model calls", [](Envelope& e) { e.MaxModelCalls = 5; }},
      {"model reasoning allowed", [](Envelope& e) { e.AllowModel = true; }},
      {"id", [](Envelope& e) { e.ID = "env-2"; }},
      {"account", [](Envelope& e) { e.Account = "acct-2"; }},
      {"capabilities reordered",
       [](Envelope& e) { std::swap(e.Capabilities[0], e.Capabilities[1]); }},
      {"origin added", [](Envelope& e) { e.Origins.push_back("https://seller-uk.tiktok.com"); }},
      {"scopes", [](Envelope& e) { e.Scopes.push_back("products"); }},
      {"verifications", [](Envelope& e) { e.Verifications.pop_back(); }},
      {"max runs", [](Envelope& e) { e.MaxRuns = 11; }},
      {"max records", [](Envelope& e) { e.MaxRecords = 5000; }},
      {"expires at", [](Envelope& e) { e.Expires = e.Expires.Add(seconds(1)); }},
      {"expires at written at another offset",
       [](Envelope& e) { e.Expires = e.Expires.In(-3 * 3600); }},
      {"policy version", [](Envelope& e) { e.Policy = "agent-first.v2"; }},
      {"workflow sha256", [](Envelope& e) { e.WorkflowHash = std::string(64, 'b'); }},
      {"issuer", [](Envelope& e) { e.Issuer = "someone-else"; }},
      {"signature emptied", [](Envelope& e) { e.Signature.clear(); }},
      {"signature not base64", [](Envelope& e) { e.Signature.pop_back(); }},
  };
  for (const EnvelopeChange& change : broken) {
    SCOPED_TRACE(change.name);
    Envelope e = signed_envelope;
    change.apply(e);
    EXPECT_FALSE(VerifyEnvelope(key, e));
  }
}

TEST(VerifyEnvelopeTest, RefusesOtherKeysBadKeysAndUnencodablePayloads) {
  Signer signer;
  Signer other;
  Envelope e = FullEnvelope(std::string(64, 'a'));
  SignEnvelope(signer, e);
  const std::string key = signer.PublicKeyBase64();
  EXPECT_FALSE(VerifyEnvelope(other.PublicKeyBase64(), e));
  EXPECT_FALSE(VerifyEnvelope("", e));
  EXPECT_FALSE(VerifyEnvelope(key.substr(0, key.size() - 1), e));
  EXPECT_FALSE(VerifyEnvelope(platform::Base64Encode(std::string(33, 'k')), e));
  Envelope over_hash = e;
  over_hash.Signature = signer.Sign(Hash(SignedEnvelopePayload(e).value()));
  EXPECT_FALSE(VerifyEnvelope(key, over_hash));

  Envelope far = FullEnvelope(std::string(64, 'a'));
  far.Expires = Time::FromUnix(300'000'000'000).value();
  far.Signature = e.Signature;
  EXPECT_EQ(CodeOf(SignedEnvelopePayload(far)), "time_out_of_range");
  EXPECT_FALSE(VerifyEnvelope(key, far));
}

// The payloads are written without copying the record; they must be the canonical bytes of a
// copy with the bookkeeping members cleared, on records that fill every nested spec.
TEST(SignedPayloadTest, PayloadsAreTheCanonicalFormOfAClearedCopy) {
  Workflow w = FullWorkflow();
  w.Hash = "h";
  w.Signature = "s";
  w.PublicKey = "k";
  Workflow cleared = w;
  cleared.Status.clear();
  cleared.Rollout = 0;
  cleared.Previous.clear();
  cleared.Hash.clear();
  cleared.Signature.clear();
  cleared.PublicKey.clear();
  cleared.Created = Time{};
  EXPECT_EQ(SignedWorkflowPayload(w).value(), json::Canonical(cleared).value());

  Envelope e = FullEnvelope(std::string(64, 'a'));
  e.Signature = "sig";
  e.Used = 7;
  e.Revoked = true;
  Envelope unsigned_copy = e;
  unsigned_copy.Signature.clear();
  unsigned_copy.Used = 0;
  unsigned_copy.Revoked = false;
  EXPECT_EQ(SignedEnvelopePayload(e).value(), json::Canonical(unsigned_copy).value());
}

TEST(TrustedKeyTest, OneDecodedKeyChecksBothSignaturesAndABadOneRefusesBoth) {
  Signer signer;
  Workflow w = FullWorkflow();
  SignWorkflow(signer, w);
  Envelope e = FullEnvelope(w.Hash);
  SignEnvelope(signer, e);
  const TrustedKey key(signer.PublicKeyBase64());
  ASSERT_TRUE(key.Bytes());
  EXPECT_EQ(key.Bytes()->size(), 32u);
  EXPECT_TRUE(VerifyWorkflowSignature(key, w));
  EXPECT_TRUE(VerifyEnvelope(key, e));
  const std::string text = signer.PublicKeyBase64();
  for (const std::string& bad :
       {std::string(), text.substr(0, text.size() - 1), std::string(text.size(), '!'),
        platform::Base64Encode(std::string(31, 'k'))}) {
    const TrustedKey refused(bad);
    EXPECT_FALSE(refused.Bytes()) << bad;
    EXPECT_EQ(CodeOf(VerifyWorkflowSignature(refused, w)), "workflow_signature_invalid") << bad;
    EXPECT_FALSE(VerifyEnvelope(refused, e)) << bad;
  }
}

// ---- Authorize -----------------------------------------------------------------------------

const Time kNow = At("2026-03-01T12:00:00Z");

// One assignment that passes every rule: a paid verification step within the budget, on the
// Brazil seller center, and the hooks to break it. Workflow changes are made before signing
// (the envelope then names the new hash), envelope changes before the envelope is signed,
// `after_signing` changes to the signed envelope.
struct AuthorizeCase {
  std::string name;
  std::function<void(Workflow&)> workflow = [](Workflow&) {};
  std::function<void(Envelope&)> envelope = [](Envelope&) {};
  std::function<void(Task&)> task = [](Task&) {};
  std::function<void(Envelope&)> after_signing = [](Envelope&) {};
  std::string want = "";
};

Result<void> RunAuthorize(const AuthorizeCase& c, const Time& now = kNow) {
  Signer signer;
  Workflow w = FullWorkflow();
  c.workflow(w);
  SignWorkflow(signer, w);
  Envelope e = FullEnvelope(w.Hash);
  c.envelope(e);
  SignEnvelope(signer, e);
  c.after_signing(e);
  Task t{.ID = "task-1",
         .Account = "acct-1",
         .WorkflowID = w.ID,
         .EnvelopeID = e.ID,
         .Origin = std::string(kTikTokShopBrazilOrigin)};
  c.task(t);
  return Authorize(signer.PublicKeyBase64(), now, e, t, w);
}

void Check(const std::vector<AuthorizeCase>& cases) {
  for (const AuthorizeCase& c : cases) {
    EXPECT_EQ(CodeOf(RunAuthorize(c)), c.want) << c.name;
  }
}

TEST(AuthorizeTest, TheEnvelopeMustBeValidAndMatchTheTaskAndWorkflow) {
  const std::string denied = "authorization_denied";
  Check({
      {.name = "every rule holds"},
      {.name = "used runs changed after signing", .after_signing = [](Envelope& e) { e.Used = 4; }},
      {.name = "used runs reach max runs", .after_signing = [](Envelope& e) { e.Used = 10; }},
      {.name = "signed member changed after signing",
       .after_signing = [](Envelope& e) { e.MaxRecords = 5000; },
       .want = denied},
      {.name = "signature by another key",
       .after_signing = [](Envelope& e) { e.Signature = Signer().Sign("x"); },
       .want = denied},
      {.name = "revoked after signing",
       .after_signing = [](Envelope& e) { e.Revoked = true; },
       .want = denied},
      {.name = "revoked when signed",
       .envelope = [](Envelope& e) { e.Revoked = true; },
       .want = denied},
      {.name = "another policy version",
       .envelope = [](Envelope& e) { e.Policy = "agent-first.v2"; },
       .want = denied},
      {.name = "empty policy version",
       .envelope = [](Envelope& e) { e.Policy.clear(); },
       .want = denied},
      {.name = "another account", .task = [](Task& t) { t.Account = "acct-2"; }, .want = denied},
      {.name = "account in another case",
       .task = [](Task& t) { t.Account = "ACCT-1"; },
       .want = denied},
      {.name = "another workflow hash",
       .envelope = [](Envelope& e) { e.WorkflowHash = std::string(64, 'f'); },
       .want = denied},
      {.name = "capability not allowed",
       .envelope = [](Envelope& e) { e.Capabilities = {"reports.read"}; },
       .want = denied},
      {.name = "no capabilities",
       .envelope = [](Envelope& e) { e.Capabilities.SetNull(); },
       .want = denied},
      {.name = "data scope not allowed",
       .envelope = [](Envelope& e) { e.Scopes = {"Orders"}; },
       .want = denied},
      {.name = "task origin not allowed",
       .task = [](Task& t) { t.Origin = "https://seller-uk.tiktok.com"; },
       .want = denied},
      {.name = "allowed origin written with a slash",
       .envelope = [](Envelope& e) { e.Origins = {"https://seller-br.tiktok.com/"}; },
       .want = denied},
      {.name = "task origin written with a slash",
       .task = [](Task& t) { t.Origin = "https://seller-br.tiktok.com/"; },
       .want = denied},
      {.name = "max records 0", .envelope = [](Envelope& e) { e.MaxRecords = 0; }, .want = denied},
      {.name = "max records negative",
       .envelope = [](Envelope& e) { e.MaxRecords = -1; },
       .want = denied},
      {.name = "max runs 0", .envelope = [](Envelope& e) { e.MaxRuns = 0; }, .want = denied},
  });
}

TEST(AuthorizeTest, TheEnvelopeMustExpireStrictlyAfterNow) {
  struct Case {
    std::string name;
    Time expires;
    std::string want;
  };
  const Case cases[] = {
      {"one second before now", kNow.Add(seconds(-1)), "authorization_denied"},
      {"equal to now", kNow, "authorization_denied"},
      {"equal to now at another offset", kNow.In(-3 * 3600), "authorization_denied"},
      {"one nanosecond after now", kNow.Add(std::chrono::nanoseconds(1)), ""},
      {"one second after now", kNow.Add(seconds(1)), ""},
      {"one second after now at another offset", kNow.Add(seconds(1)).In(5 * 3600 + 1800), ""},
      {"the zero time", Time{}, "authorization_denied"},
  };
  for (const Case& c : cases) {
    AuthorizeCase ac{.name = c.name, .envelope = [&](Envelope& e) { e.Expires = c.expires; }};
    EXPECT_EQ(CodeOf(RunAuthorize(ac)), c.want) << c.name;
  }
}

TEST(AuthorizeTest, LoginBearingVersionsReadTheBrazilSellerCenterOnly) {
  auto us = [](Task& t) { t.Origin = "https://seller-us.tiktok.com"; };
  for (std::string_view version : kLoginBearingVersions) {
    SCOPED_TRACE(version);
    auto set = [version](Workflow& w) { w.InspectionVersion = std::string(version); };
    EXPECT_EQ(CodeOf(RunAuthorize({.name = "br", .workflow = set})), "");
    EXPECT_EQ(CodeOf(RunAuthorize({.name = "us", .workflow = set, .task = us})), "origin_denied");
  }
  EXPECT_EQ(CodeOf(RunAuthorize({.name = "v2 on the US seller center", .task = us})), "");
}

TEST(AuthorizeTest, ModelReasoningNeedsItsAllowanceOfOneToEightyCalls) {
  auto codex = [](Workflow& w) { w.Reasoning = "codex"; };
  auto allow = [](std::int64_t calls) {
    return [calls](Envelope& e) {
      e.AllowModel = true;
      e.MaxModelCalls = calls;
    };
  };
  const std::string refused = "model_reasoning_not_authorized";
  Check({
      {.name = "1 call", .workflow = codex, .envelope = allow(1)},
      {.name = "80 calls", .workflow = codex, .envelope = allow(80)},
      {.name = "81 calls", .workflow = codex, .envelope = allow(81), .want = refused},
      {.name = "0 calls", .workflow = codex, .envelope = allow(0), .want = refused},
      {.name = "negative calls", .workflow = codex, .envelope = allow(-1), .want = refused},
      {.name = "calls without the allowance",
       .workflow = codex,
       .envelope = [](Envelope& e) { e.MaxModelCalls = 10; },
       .want = refused},
      {.name = "no reasoning needs no allowance", .envelope = allow(81)},
      {.name = "reasoning in another case is not codex",
       .workflow = [](Workflow& w) { w.Reasoning = "Codex"; }},
  });
}

TEST(AuthorizeTest, VerificationsAndProvidersAreCheckedStepByStep) {
  auto type_step = [](std::string verification, std::string provider) {
    return [=](Workflow& w) {
      w.Steps.insert(w.Steps.begin(), Step{.Provider = provider,
                                           .ID = "user",
                                           .Action = "type",
                                           .SecretRef = "account.username",
                                           .Verification = verification,
                                           .Timeout = 10});
    };
  };
  Check({
      {.name = "login type step allowed", .workflow = type_step("login", "broker-1")},
      {.name = "verify step's kind not allowed",
       .envelope = [](Envelope& e) { e.Verifications = {"login"}; },
       .want = "verification_not_authorized"},
      {.name = "type step's kind not allowed",
       .workflow = type_step("mfa", ""),
       .want = "verification_not_authorized"},
      {.name = "no verifications allowed",
       .envelope = [](Envelope& e) { e.Verifications.SetNull(); },
       .want = "verification_not_authorized"},
      {.name = "a click step's verification is not checked",
       .workflow = [](Workflow& w) { w.Steps[0].Verification = "identity"; }},
      {.name = "provider not listed",
       .envelope = [](Envelope& e) { e.Providers = {"broker-2"}; },
       .want = "verification_provider_denied"},
      {.name = "no providers listed",
       .envelope = [](Envelope& e) { e.Providers.SetNull(); },
       .want = "verification_provider_denied"},
      {.name = "a provider on a non-verification step is checked too",
       .workflow = [](Workflow& w) { w.Steps[0].Provider = "broker-9"; },
       .want = "verification_provider_denied"},
      {.name = "the same step: verification before provider",
       .workflow = [](Workflow& w) { w.Steps[4].Provider = "broker-9"; },
       .envelope = [](Envelope& e) { e.Verifications = {"login"}; },
       .want = "verification_not_authorized"},
      {.name = "an earlier step's provider before a later step's verification",
       .workflow = type_step("login", "broker-9"),
       .envelope = [](Envelope& e) { e.Verifications = {"login"}; },
       .want = "verification_provider_denied"},
  });
}

TEST(AuthorizeTest, TheBudgetMustCoverTheCostLimits) {
  Check({
      {.name = "no budget for a paid step",
       .envelope = [](Envelope& e) { e.Budget.reset(); },
       .want = "budget_not_authorized"},
      {.name = "no budget and no paid step",
       .workflow = [](Workflow& w) { w.Steps[4].Cost.reset(); },
       .envelope = [](Envelope& e) { e.Budget.reset(); }},
      {.name = "an invalid budget with no paid step",
       .workflow = [](Workflow& w) { w.Steps[4].Cost.reset(); },
       .envelope = [](Envelope& e) { e.Budget->PerRunUnits = 0; },
       .want = "budget_invalid"},
      {.name = "budget in USD",
       .envelope = [](Envelope& e) { e.Budget->Currency = "USD"; },
       .want = "budget_not_authorized"},
      {.name = "per-run amount below the cost limit",
       .envelope = [](Envelope& e) { e.Budget->PerRunAmount = 1998; },
       .want = "budget_not_authorized"},
      {.name = "a units-only step with negative units cannot cancel the paid step",
       .workflow =
           [](Workflow& w) {
             w.Steps.push_back(Step{.Cost = Spend{.Units = -1},
                                    .ID = "id",
                                    .Action = "verify",
                                    .Verification = "payment",
                                    .Timeout = 60});
           },
       .envelope = [](Envelope& e) { e.Budget.reset(); },
       .want = "budget_invalid"},
      {.name = "currency mismatch",
       .workflow =
           [](Workflow& w) {
             Step usd = w.Steps[4];
             usd.ID = "pay-usd";
             usd.Cost->Currency = "USD";
             w.Steps.push_back(usd);
           },
       .want = "currency_mismatch"},
  });
}

TEST(AuthorizeTest, RulesRunInOrderAndTheFirstFailureIsReturned) {
  auto expired = [](Envelope& e) { e.Expires = kNow; };
  auto login_version = [](Workflow& w) { w.InspectionVersion = "tiktok-orders.v4-br"; };
  auto us = [](Task& t) { t.Origin = "https://seller-us.tiktok.com"; };
  auto codex = [](Workflow& w) { w.Reasoning = "codex"; };
  auto no_verifications = [](Envelope& e) { e.Verifications = {"login"}; };
  auto no_budget = [](Envelope& e) { e.Budget.reset(); };
  auto login_codex = [=](Workflow& w) {
    login_version(w);
    codex(w);
  };
  Check({
      {.name = "1 before 2",
       .workflow = login_version,
       .envelope = expired,
       .task = us,
       .want = "authorization_denied"},
      {.name = "2 before 3", .workflow = login_codex, .task = us, .want = "origin_denied"},
      {.name = "3 before 4",
       .workflow = codex,
       .envelope = no_verifications,
       .want = "model_reasoning_not_authorized"},
      {.name = "4 before 5",
       .envelope =
           [=](Envelope& e) {
             no_verifications(e);
             no_budget(e);
           },
       .want = "verification_not_authorized"},
      {.name = "1 before 5",
       .envelope =
           [=](Envelope& e) {
             expired(e);
             no_budget(e);
           },
       .want = "authorization_denied"},
  });
}

}  // namespace
}  // namespace vantorra::operations
