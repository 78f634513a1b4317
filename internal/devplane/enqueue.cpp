/*
 * Turns a workflow file into a task that can be queued: a signed workflow and a signed envelope
 * that permits running it. ReadWorkflowFile parses the file and adds the checksums of the asset
 * packages it names. PrepareTask then checks the options, signs the workflow, derives the envelope
 * from it and signs that too. The order matters, because the envelope carries the workflow's hash
 * and a budget computed from its steps. Nothing is stored here, and a failure at any point returns
 * an error instead of a partial task.
 */
#include "internal/devplane/enqueue.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

#include "internal/catalog/plugin.h"
#include "internal/collection/assets.h"
#include "internal/loginpage/assets.h"
#include "internal/operations/budget.h"
#include "internal/operations/constants.h"
#include "internal/operations/digest.h"
#include "internal/operations/origin.h"
#include "internal/operations/policy.h"
#include "internal/operations/validation.h"
#include "internal/orderlist/assets.h"
#include "internal/orderpage/assets.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/files.h"
#include "internal/platform/json_binding.h"
#include "internal/productlist/assets.h"
#include "internal/reporting/assets.h"
#include "internal/semanticorder/assets.h"
#include "internal/semanticread/assets.h"
#include "internal/verification/assets.h"
#include "internal/videometrics/assets.h"

namespace vantorra::devplane {

namespace fs = std::filesystem;
namespace json = platform::json;
using operations::Envelope;
using operations::Workflow;
using platform::Fail;

namespace {

// Holds a function pointer rather than the checksums themselves, so a package's map is fetched
// only when a workflow file names that package.
struct AssetPackage {
  std::string_view name;
  catalog::ChecksumMap (*checksums)();
};

constexpr std::array<AssetPackage, 11> kPackages = {{
    {"tiktok-shop", &catalog::Checksums},
    {"collection", &collection::Checksums},
    {"loginpage", &loginpage::Checksums},
    {"orderlist", &orderlist::Checksums},
    {"orderpage", &orderpage::Checksums},
    {"productlist", &productlist::Checksums},
    {"reporting", &reporting::Checksums},
    {"videometrics", &videometrics::Checksums},
    {"semanticorder", &semanticorder::Checksums},
    {"semanticread", &semanticread::Checksums},
    {"verification", &verification::Checksums},
}};

// Derived from kPackages at compile time, so a package added to that table shows up in
// AssetPackageNames without a second list to maintain.
constexpr std::array<std::string_view, kPackages.size()> kPackageNames = [] {
  std::array<std::string_view, kPackages.size()> names{};
  for (std::size_t i = 0; i < kPackages.size(); ++i)
    names[i] = kPackages[i].name;
  return names;
}();

// The member of a workflow file that is not a workflow's.
struct WorkflowFileExtras {
  json::List<std::string> AssetPackages{};
};
constexpr auto jsonFields(json::Tag<WorkflowFileExtras>) {
  return json::Fields(json::Field{"asset_packages", &WorkflowFileExtras::AssetPackages});
}

// Keeps the order of first appearance. Empty values are dropped, so a step without a provider or
// verification adds nothing to the envelope.
void AddOnce(json::List<std::string>& list, const std::string& value) {
  if (!value.empty() && std::ranges::find(list, value) == list.end()) list.push_back(value);
}

// Checks the form only: "1" and "007" pass, while "", "-1" and any text of 20 digits fail.
bool Decimal(std::string_view text) {
  return !text.empty() && text.size() <= 19 &&
         std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The envelope's budget for the workflow's planned spend: each run may spend the plan, all
// runs together `runs` times it (capped at the money limit).
Result<std::optional<operations::BudgetLimit>> BudgetFor(const Workflow& workflow,
                                                         std::int64_t runs) {
  Result<operations::Spend> plan = operations::PlannedSpend(workflow);
  if (!plan) return Fail(std::move(plan.error()));
  // A plan without units gives no budget at all, which is a success and differs from a budget of
  // zero.
  if (plan->Units == 0) return std::optional<operations::BudgetLimit>();
  // Compares by division before multiplying, so the product cannot overflow. Were the limit 100
  // and `runs` 3, 33 would give 99 and 34 would give 100, the cap. `runs` must be at least 1,
  // which PrepareTask checks before it calls.
  auto times = [runs](std::int64_t v) {
    return v > operations::kMoneyLimit / runs ? operations::kMoneyLimit : v * runs;
  };
  return std::optional<operations::BudgetLimit>(
      operations::BudgetLimit{.Currency = plan->Currency,
                              .TotalAmount = times(plan->Amount),
                              .PerRunAmount = plan->Amount,
                              .TotalUnits = times(plan->Units),
                              .PerRunUnits = plan->Units});
}

}  // namespace

std::span<const std::string_view> AssetPackageNames() {
  return kPackageNames;
}

Result<Workflow> ReadWorkflowFile(const fs::path& path) {
  Result<std::string> read = platform::ReadFileLimited(path, std::uintmax_t{1} << 20);
  if (!read) {
    return Fail("workflow_file_unreadable", path.string() + (read.error() == platform::kFileTooLarge
                                                                 ? " is over 1 MiB"
                                                                 : " is not a readable file"));
  }
  const std::string& text = *read;

  Result<Workflow> workflow = json::Read<Workflow>(text);
  if (!workflow) {
    return Fail("workflow_file_invalid", path.string() + ": " + workflow.error().ToString());
  }
  // The same text is read a second time for the asset_packages member, which serves only to fill
  // Assets below and is not kept in the returned workflow.
  Result<WorkflowFileExtras> extras = json::Read<WorkflowFileExtras>(text);
  if (!extras) {
    return Fail("workflow_file_invalid", path.string() + ": " + extras.error().ToString());
  }
  // Done even when no package is named, so the returned workflow never has null assets.
  if (workflow->Assets.IsNull()) workflow->Assets = json::Map<std::string>::Empty();
  for (const std::string& name : extras->AssetPackages) {
    auto package = std::ranges::find(kPackages, name, &AssetPackage::name);
    // One unknown name rejects the whole file, so a misspelt package cannot silently leave its
    // checksums out.
    if (package == kPackages.end()) {
      return Fail("workflow_file_invalid",
                  path.string() + ": unknown asset package \"" + name + "\"");
    }
    for (const auto& [key, sum] : package->checksums())
      workflow->Assets.emplace(key, sum);
  }
  return workflow;
}

// Takes the workflow by value because it overwrites its approval, key, hash and signature; the
// caller's copy stays as it was read.
Result<NewTask> PrepareTask(const SigningKey& key, Workflow workflow,
                            const EnqueueOptions& options) {
  if (!Decimal(options.account)) {
    return Fail("account_invalid", "the account is the bridge's account id, in decimal");
  }
  Result<std::string> origin = operations::Origin(options.origin);
  if (!origin) {
    return Fail("origin_invalid", "the origin must be https:// and a lower-case host, no port");
  }
  if (options.max_records < 1) return Fail("max_records_invalid");
  if (options.expires_in.count() < 1) return Fail("expiry_invalid");
  if (options.max_runs < 1) return Fail("max_runs_invalid");

  // These fields must be final before the payload is built, since the hash and signature below are
  // both made from that one payload.
  workflow.Status = "approved";
  workflow.Rollout = 100;
  workflow.Created = options.now;
  workflow.PublicKey = key.PublicKeyBase64();
  Result<std::string> payload = operations::SignedWorkflowPayload(workflow);
  if (!payload) return Fail("workflow_invalid", payload.error().ToString());
  workflow.Hash = operations::Hash(*payload);
  Result<std::string> signature = key.Sign(*payload);
  if (!signature) return Fail(std::move(signature.error()));
  workflow.Signature = std::move(*signature);
  // Checks the fresh signature with the workflow's own public key, before an envelope is built on
  // it.
  if (Result<void> ok = operations::VerifyWorkflow(workflow.PublicKey, workflow); !ok) {
    return Fail(ok.error());
  }

  Result<std::optional<operations::BudgetLimit>> budget = BudgetFor(workflow, options.max_runs);
  if (!budget) return Fail(std::move(budget.error()));
  // Eight random bytes become 16 hexadecimal digits, so an envelope id is "auth-" and 16
  // characters.
  Result<std::string> random = platform::RandomBytes(8);
  if (!random) return Fail(std::move(random.error()));
  Envelope e;
  e.Budget = std::move(*budget);
  for (const operations::Step& step : workflow.Steps) {
    AddOnce(e.Verifications, step.Verification);
    AddOnce(e.Providers, step.Provider);
  }
  // Marks the list present even when no step added a verification.
  e.Verifications.MarkPresent();
  // Any other reasoning value leaves the envelope's model settings at their defaults.
  if (workflow.Reasoning == "codex") {
    e.AllowModel = true;
    e.MaxModelCalls = 20;
  }
  e.ID = "auth-" + platform::HexEncode(*random);
  e.Account = options.account;
  e.Capabilities = {workflow.Capability};
  e.Origins = {*origin};
  e.Scopes = {workflow.Scope};
  e.MaxRuns = options.max_runs;
  e.MaxRecords = options.max_records;
  e.Expires = options.now.Add(options.expires_in);
  e.Policy = std::string(operations::kPolicyVersion);
  // Ties the envelope to this exact workflow, so the hash must already be set. A workflow changed
  // later needs a new hash and a new envelope.
  e.WorkflowHash = workflow.Hash;
  e.Issuer = "devplane";
  // Every envelope field except the signature has to be set by now, because the signature is made
  // from this payload.
  Result<std::string> envelope_payload = operations::SignedEnvelopePayload(e);
  if (!envelope_payload) return Fail("envelope_invalid", envelope_payload.error().ToString());
  Result<std::string> envelope_signature = key.Sign(*envelope_payload);
  if (!envelope_signature) return Fail(std::move(envelope_signature.error()));
  e.Signature = std::move(*envelope_signature);

  // The runner's own check of the pair, so that a task it would drop is never queued.
  operations::Task task{.Account = options.account, .Origin = *origin};
  // Uses the same `now` that the expiry was counted from, and the origin as operations::Origin
  // returned it, not the raw option.
  if (Result<void> ok = operations::Authorize(workflow.PublicKey, options.now, e, task, workflow);
      !ok) {
    return Fail(ok.error());
  }
  // The moves come last because the envelope and the check above still needed the origin and the
  // workflow.
  return NewTask{.workflow = std::move(workflow),
                 .envelope = std::move(e),
                 .account_native_id = options.account,
                 .origin = std::move(*origin)};
}

}  // namespace vantorra::devplane
