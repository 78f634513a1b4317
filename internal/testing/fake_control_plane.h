// An in-process control plane for tests of the runner: the runner API under /api/runner/v1/ on
// 127.0.0.1 with bearer-token checking, scripted per route (scripted_service.h) and recording
// every request.
//
//   FakeControlPlane cp;                                  // token "control-plane-test-token"
//   ASSERT_TRUE(cp.Start());
//   cp.ScriptAcquireOnce(assignment);                     // then "no work" again
//   ... run the runner against cp.BaseUrl() ...
//   ASSERT_TRUE(cp.WaitForRequests(FakeControlPlane::kHeartbeat, 6, ctx));
//   EXPECT_THAT(cp.ReportKinds(), ElementsAre("heartbeat", "begin", "receipt"));
//
// Unscripted answers: heartbeat {}; a task heartbeat the next human state of ScriptHumanStates
// (the last one again once they are used up; {} before any is scripted); acquire the canonical
// `Assignment` with an empty task (no work); "page" the collection's `CollectionSummary` as a
// control plane keeps it (below); every other task report kind, the launch heartbeat and
// codex-decision {}; channel-blob the blob set by SetChannelBlob (a 1×1 PNG by default) with an
// ETag of its SHA-256 in double quotes; operator-session confirm {"operator_session":
// <OperatorSession, status "confirmed">}. Every request needs a JSON object body (else 400
// {"error":"invalid_json"}); an unknown path gets 404
// {"error":"not_found"}; a wrong or missing token 401 {"error":"unauthorized"}.
//
// Page reports are collected per task and step index and judged by the development control
// plane's page rules (devplane::CheckPage, without page or record limits): a report without a
// page is 400 collection_page_invalid; a refused page is 409 with the rule's code; a page sent
// again as it was is the same page. The reply is devplane::Summarize of the pages held.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/operations/constants.h"
#include "internal/operations/report_records.h"
#include "internal/operations/task_records.h"
#include "internal/testing/scripted_service.h"

namespace vantorra::testing {

class FakeControlPlane : public ScriptedService {
 public:
  static constexpr std::string_view kDefaultToken = "control-plane-test-token";

  static constexpr std::string_view kHeartbeat = "POST /api/runner/v1/heartbeat";
  static constexpr std::string_view kAcquire = "POST /api/runner/v1/acquire";
  static constexpr std::string_view kCodexDecision =
      "POST /api/runner/v1/tasks/{task}/codex-decision";
  static constexpr std::string_view kChannelBlob = "POST /api/runner/v1/tasks/{task}/channel-blob";
  static constexpr std::string_view kConfirm =
      "POST /api/runner/v1/operator-sessions/{operator_session}/confirm";

  // The task report kinds, each served at "POST /api/runner/v1/tasks/{task}/<kind>".
  static constexpr const auto& kReportKinds = operations::kReportKinds;

  // The route of a task report kind: "POST /api/runner/v1/tasks/{task}/<kind>".
  static std::string ReportRoute(std::string_view kind);

  explicit FakeControlPlane(std::string token = std::string(kDefaultToken));
  ~FakeControlPlane() override;

  // The acquire route answers `assignment` (canonical JSON) to every later request.
  void ScriptAcquire(const operations::Assignment& assignment);
  // The next acquire answers `assignment`; later ones answer as before.
  void ScriptAcquireOnce(const operations::Assignment& assignment);

  // The bytes the unscripted channel-blob route answers with (content type "image/png").
  void SetChannelBlob(std::string bytes);

  // The unscripted task heartbeat answers these states, one per heartbeat in arrival order (the
  // launch heartbeat and the first heartbeat after a launch included), and the last one to
  // every heartbeat after them. Replaces the states not yet answered.
  void ScriptHumanStates(std::vector<operations::HumanState> states);
  // How many scripted human states have been answered.
  std::size_t HumanStatesAnswered() const;
  // The operator session ids of the confirmation requests that reached the route (unescaped),
  // in arrival order, refused ones included.
  std::vector<std::string> Confirmations() const;
  // The bodies of the "assert-resume" reports, in arrival order.
  std::vector<operations::RunnerRequest> AssertResumes() const;

  // One recorded task report.
  struct Report {
    std::string task_id;
    std::string kind;                   // "begin", "page", ...
    operations::RunnerRequest request;  // the body, read strictly
    std::string decode_error;           // "" when the body read as a RunnerRequest
  };
  // The authorised task reports with a JSON object body, of `kind` ("" for every kind), in
  // arrival order. The launch
  // heartbeat (a body with only `lease_id`) is a "heartbeat" report.
  std::vector<Report> Reports(std::string_view kind = "") const;
  // The records of the collection of `task_id`'s step `index`, page by page, as accepted.
  std::vector<operations::Record> CollectedRecords(std::string_view task_id,
                                                   std::int64_t index) const;

  // The kinds of the authorised task reports of `task_id` ("" for every task), in arrival order.
  std::vector<std::string> ReportKinds(std::string_view task_id = "") const;

 private:
  Reply AcceptPage(const RecordedRequest& r);

  mutable std::mutex state_mu_;
  std::string channel_blob_;  // guarded by state_mu_
  // The human states still to answer, the last one answered, and how many were; state_mu_.
  std::vector<operations::HumanState> human_states_;
  std::optional<operations::HumanState> last_human_;
  std::size_t human_answered_ = 0;
  // The accepted pages by task id and step index; guarded by state_mu_.
  std::map<std::pair<std::string, std::int64_t>, std::vector<operations::DataPage>> collections_;
};

}  // namespace vantorra::testing
