// Turning a workflow file into a queued task: the file is read, its asset checksums are filled
// from the packages compiled into this build, the workflow is signed over its canonical payload,
// and an authorisation envelope for exactly this run is built and signed with the same key.
//
//   Result<operations::Workflow> w = ReadWorkflowFile("examples/workflows/order-detail.json");
//   Result<NewTask> task = PrepareTask(key, *w, {.account = "1",
//                                                .origin = "https://seller-br.tiktok.com"});
//   Result<std::string> id = store.Enqueue(*task);
//
// A workflow file is a `Workflow` in JSON, release bookkeeping left out (it is set here), with
// one member of its own: `asset_packages`, names of compiled-in asset packages whose files the
// workflow relies on; their checksums are added to `assets_sha256`. Pure functions of their
// arguments and the compiled-in assets; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "internal/devplane/data_folder.h"
#include "internal/devplane/store.h"
#include "internal/operations/model.h"

namespace vantorra::devplane {

// The package names `asset_packages` may list, in the order of this list.
std::span<const std::string_view> AssetPackageNames();

// Reads a workflow file of at most 1 MiB. Codes (the detail says what is wrong):
// "workflow_file_unreadable", "workflow_file_invalid" (not such a JSON document, or an unknown
// package name).
Result<operations::Workflow> ReadWorkflowFile(const std::filesystem::path& path);

struct EnqueueOptions {
  std::string account{};  // the bridge's account id, in decimal
  std::string origin{};   // an https address on the seller center; its origin is the task's
  std::int64_t max_records = 1000;
  std::chrono::seconds expires_in{3600};
  // The runs the envelope allows: the times the task may be leased.
  std::int64_t max_runs = 3;
  // The signing time (the workflow's `created_at`, the envelope's expiry from it).
  Time now = Time::Now();
};

// The signed workflow and envelope of a task of `workflow`. The workflow gets status
// "approved", rollout 100, the signing time and the key; the envelope ("auth-" and a random
// id, issuer "devplane", policy "agent-first.v1") allows the workflow's capability and data
// scope, the task's origin, every verification kind and provider its steps name, `max_records`
// records, `max_runs` runs, the budget its cost limits plan (none without any) and, for a
// "codex" workflow, model reasoning with 20 calls. Before returning, the pair is checked the way
// the runner checks it (VerifyWorkflow, then Authorize at `now`). Codes: "account_invalid" (not
// decimal), "origin_invalid" (no https origin), "max_records_invalid" (below 1),
// "expiry_invalid" (below 1 s), the workflow's validation and authorisation codes, and
// "crypto_failed".
Result<NewTask> PrepareTask(const SigningKey& key, operations::Workflow workflow,
                            const EnqueueOptions& options);

}  // namespace vantorra::devplane
