#include "internal/testing/fake_control_plane.h"

#include <utility>

#include "internal/devplane/collection_pages.h"
#include "internal/platform/crypto.h"
#include "internal/platform/time.h"

namespace vantorra::testing {

namespace {

ScriptedService::Options ControlPlaneOptions(std::string token) {
  ScriptedService::Options o;
  o.token = std::move(token);
  o.not_found_code = "not_found";
  o.body_rule = ScriptedService::BodyRule::kJsonObject;
  o.invalid_body_code = "invalid_json";
  return o;
}

// The report kind of a recorded request, or "" when it is not a task report.
std::string ReportKindOf(const RecordedRequest& r) {
  for (std::string_view known : FakeControlPlane::kReportKinds) {
    if (r.route == CanonicalRoute(FakeControlPlane::ReportRoute(known))) return std::string(known);
  }
  return {};
}

}  // namespace

std::string FakeControlPlane::ReportRoute(std::string_view kind) {
  return "POST /api/runner/v1/tasks/{task}/" + std::string(kind);
}

FakeControlPlane::FakeControlPlane(std::string token)
    : ScriptedService(ControlPlaneOptions(std::move(token))), channel_blob_(OnePixelPng()) {
  AddRoute(kHeartbeat, [](const RecordedRequest&) { return Reply::JsonText("{}"); });
  AddRoute(kAcquire, [](const RecordedRequest&) { return Reply::Of(operations::Assignment{}); });
  for (std::string_view kind : kReportKinds) {
    AddRoute(ReportRoute(kind), [](const RecordedRequest&) { return Reply::JsonText("{}"); });
  }
  AddRoute(ReportRoute("page"), [this](const RecordedRequest& r) { return AcceptPage(r); });
  AddRoute(ReportRoute("heartbeat"), [this](const RecordedRequest&) {
    std::lock_guard lock(state_mu_);
    if (!human_states_.empty()) {
      last_human_ = human_states_.front();
      human_states_.erase(human_states_.begin());
      ++human_answered_;
    }
    if (!last_human_) return Reply::JsonText("{}");
    return Reply::Of(*last_human_);
  });
  AddRoute(kCodexDecision, [](const RecordedRequest&) { return Reply::JsonText("{}"); });
  AddRoute(kChannelBlob, [this](const RecordedRequest&) {
    std::string blob;
    {
      std::lock_guard lock(state_mu_);
      blob = channel_blob_;
    }
    std::string etag = "\"" + platform::Sha256Hex(blob) + "\"";
    return Reply::Raw(std::move(blob), "image/png").WithHeader("ETag", etag);
  });
  AddRoute(kConfirm, [](const RecordedRequest& r) {
    operations::OperatorSession session{
        .ID = r.Param("operator_session"),
        .Status = "confirmed",
        .ConfirmedAt = platform::Time::Now(),
    };
    Result<std::string> text = json::Canonical(session);
    if (!text) return Reply::Error(500, "fake_encoding_failed");
    return Reply::JsonText("{\"operator_session\":" + *text + "}");
  });
}

FakeControlPlane::~FakeControlPlane() {
  Stop();
}

void FakeControlPlane::ScriptAcquire(const operations::Assignment& assignment) {
  Script(kAcquire, Reply::Of(assignment));
}

void FakeControlPlane::ScriptAcquireOnce(const operations::Assignment& assignment) {
  ScriptOnce(kAcquire, Reply::Of(assignment));
}

void FakeControlPlane::SetChannelBlob(std::string bytes) {
  std::lock_guard lock(state_mu_);
  channel_blob_ = std::move(bytes);
}

void FakeControlPlane::ScriptHumanStates(std::vector<operations::HumanState> states) {
  std::lock_guard lock(state_mu_);
  human_states_ = std::move(states);
}

std::size_t FakeControlPlane::HumanStatesAnswered() const {
  std::lock_guard lock(state_mu_);
  return human_answered_;
}

std::vector<std::string> FakeControlPlane::Confirmations() const {
  std::vector<std::string> out;
  for (const RecordedRequest& r : Requests(kConfirm))
    out.push_back(r.Param("operator_session"));
  return out;
}

std::vector<operations::RunnerRequest> FakeControlPlane::AssertResumes() const {
  std::vector<operations::RunnerRequest> out;
  for (Report& r : Reports("assert-resume"))
    out.push_back(std::move(r.request));
  return out;
}

std::vector<FakeControlPlane::Report> FakeControlPlane::Reports(std::string_view kind) const {
  std::vector<Report> out;
  for (const RecordedRequest& r : Requests()) {
    std::string k = ReportKindOf(r);
    if (!r.authorized || !r.json_body.IsObject() || k.empty() || (!kind.empty() && k != kind))
      continue;
    Report report{
        .task_id = r.Param("task"), .kind = std::move(k), .request = {}, .decode_error = {}};
    if (Result<void> read = json::Bind(r.json_body, report.request, json::Mode::kStrict); !read) {
      report.decode_error = read.error().ToString();
    }
    out.push_back(std::move(report));
  }
  return out;
}

Reply FakeControlPlane::AcceptPage(const RecordedRequest& r) {
  operations::RunnerRequest request;
  if (!json::Bind(r.json_body, request) || !request.Page) {
    return Reply::Error(400, "collection_page_invalid");
  }
  std::lock_guard lock(state_mu_);
  std::vector<operations::DataPage>& pages = collections_[{r.Param("task"), request.Index}];
  Result<devplane::PageVerdict> verdict = devplane::CheckPage(pages, *request.Page, {});
  if (!verdict) return Reply::Error(409, verdict.error().code());
  if (*verdict == devplane::PageVerdict::kAppended) pages.push_back(*request.Page);
  return Reply::Of(devplane::Summarize(pages));
}

std::vector<operations::Record> FakeControlPlane::CollectedRecords(std::string_view task_id,
                                                                   std::int64_t index) const {
  std::lock_guard lock(state_mu_);
  std::vector<operations::Record> out;
  auto found = collections_.find({std::string(task_id), index});
  if (found == collections_.end()) return out;
  for (const operations::DataPage& page : found->second)
    out.insert(out.end(), page.Records.begin(), page.Records.end());
  return out;
}

std::vector<std::string> FakeControlPlane::ReportKinds(std::string_view task_id) const {
  std::vector<std::string> out;
  for (Report& r : Reports()) {
    if (task_id.empty() || r.task_id == task_id) out.push_back(std::move(r.kind));
  }
  return out;
}

}  // namespace vantorra::testing
