// The record reader on the task and workflow records: every variant of populated assignments,
// workflows as the control plane sends them, runner requests carrying a data page, envelopes
// and page observations reads as binding the parsed document does (same record, or same code
// and detail), in both reading modes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "internal/operations/model.h"
#include "internal/operations/observation.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"
#include "internal/testing/assignments.h"
#include "internal/testing/json_variants.h"
#include "internal/testing/test_signer.h"
#include "internal/testing/workflows.h"

namespace vantorra::operations {
namespace {

using platform::Time;
using testing::ExpectSameReading;
using testing::ExpectSameReadingOfVariants;

Time At(std::string_view text) {
  return Time::Parse(text).value();
}

RuntimeEvidence Evidence() {
  return {.Session = "sess-1",
          .Profile = std::string(64, 'a'),
          .Node = "node-1",
          .ExpectedIP = std::string(64, 'b'),
          .ObservedIP = std::string(64, 'b'),
          .Policy = "br-isolated.v3",
          .Probe = "bridge-egress.v2",
          .Checked = At("2026-03-01T09:30:41.625-03:00"),
          .Expires = At("2026-03-01T09:35:41.625-03:00")};
}

TEST(RecordReaderTest, AssignmentsReadAsTheTreeDoes) {
  testing::TestSigner signer;
  Assignment a = testing::LeasedAssignment(signer, testing::OrderCollectionWorkflow());
  a.Command = CoDriveCommand{.ID = "cmd-1", .Step = 2, .ExpiresAt = At("2026-03-01T12:00:00Z")};
  a.Task.Runtime = Evidence();
  a.Task.Steps = {Receipt{.Records = {Record{.ID = "1", .Status = "Conclu\u00eddo"}},
                          .Index = 0,
                          .Action = "navigate",
                          .At = At("2026-03-01T12:00:01.5Z")}};
  // The first step and the collection step only: every variant of each further step would test
  // the same thing again.
  ASSERT_GT(a.Workflow.Steps.size(), 2u);
  a.Workflow.Steps.erase(a.Workflow.Steps.begin() + 1, a.Workflow.Steps.end() - 1);
  ExpectSameReadingOfVariants<Assignment>(platform::json::Canonical(a).value());
}

TEST(RecordReaderTest, RunnerRequestsWithADataPageReadAsTheTreeDoes) {
  RunnerRequest r{
      .MessageAt = At("2026-03-01T12:00:00+01:00"),
      .Page =
          DataPage{.Number = 2,
                   .Count = 2,
                   .Records = {Record{.ID = "5779412228895636922", .Status = "Pedido <urgente>"},
                               Record{.ID = "5779412225592243927", .Status = "\u5f85\u53d1\u8d27"}},
                   .Terminal = true,
                   .Digest = std::string(64, 'c'),
                   .Runtime = Evidence(),
                   .At = At("2026-03-01T09:31:02.173213-03:00")},
      .Proposed = Locator{.Candidates = {LocatorCandidate{.Kind = "css", .Selector = "a > b"}}},
      .Lease = "lease-1",
      .Index = 3,
      .Code = "receipt",
      .EvidenceDigests = {std::string(64, 'd')}};
  ExpectSameReadingOfVariants<RunnerRequest>(platform::json::Canonical(r).value());
}

std::string Input(std::string_view name) {
  std::ifstream in(std::string(VANTORRA_BENCH_INPUTS) + "/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The control plane's texts: pretty-printed, members in its own order.
TEST(RecordReaderTest, TheControlPlanesTextsReadAsTheTreeDoes) {
  const std::string envelope = Input("envelope.json");
  ASSERT_FALSE(envelope.empty());
  ExpectSameReadingOfVariants<Envelope>(envelope);

  // The signed workflow with its first step only and three of its assets.
  platform::json::Value w = platform::json::Parse(Input("workflow40.json")).value();
  for (auto& [key, value] : w.AsObject()) {
    if (key == "steps") value.AsArray().resize(1);
    if (key == "assets_sha256") value.AsObject().resize(3);
  }
  std::string trimmed;
  platform::json::AppendValue(trimmed, w);
  ExpectSameReadingOfVariants<Workflow>(trimmed);
  // The whole workflow, as it is.
  ExpectSameReading<Workflow>(Input("workflow40.json"));
  ExpectSameReading<Workflow>(Input("workflow40.json"), {.mode = platform::json::Mode::kStrict});
}

TEST(RecordReaderTest, PageObservationsReadAsTheTreeDoes) {
  ExpectSameReadingOfVariants<Observation>(
      R"({"locator_candidate":2,"page_kind":"orders","records":[{"id":"1","status":"paid"}],)"
      R"("url":"https://seller-br.tiktok.com/order?tab=all","challenge":"","found":true,)"
      R"("count":1,"selector":"[data-vantorra-target=\"current\"]","summary":"{\"all\":true}"})");
}

}  // namespace
}  // namespace vantorra::operations
