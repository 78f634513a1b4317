// BridgeClient::Upload against the fake bridge.
#include "contract/upload.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "internal/platform/crypto.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/test_support.h"
#include "internal/testing/fake_bridge.h"

namespace vantorra::runner {
namespace {

using contract::UploadReceipt;
using contract::UploadRequest;
using platform::CodeOf;
using vantorra::testing::FakeBridge;
using vantorra::testing::Reply;

UploadFile File(std::string path, std::string_view content = "x") {
  return UploadFile{.Path = std::move(path), .SHA256 = platform::Sha256Hex(content)};
}

class UploadTest : public testing::FakeBridgeTest {
 protected:
  void SetUp() override {
    FakeBridgeTest::SetUp();
    if (HasFatalFailure()) return;
    bridge_.AddCapability("upload_v1");
    bridge_.AddSession(
        testing::ActiveBridgeSession("https://seller-br.example.com/form", "/tmp/uploads"));
  }
};

TEST_F(UploadTest, PutsTheFilesIntoTheInputAndChecksTheReceipt) {
  std::vector<UploadFile> files = {File("/tmp/uploads/a.png", "a"),
                                   File("/tmp/uploads/b.png", "b")};
  Result<UploadResult> got = client_.Upload(ctx_, "s-1", "#image", "", files);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->Selected, 2);
  EXPECT_EQ(got->SHA256, (json::List<std::string>{files[0].SHA256, files[1].SHA256}));

  std::vector<vantorra::testing::RecordedRequest> sent = bridge_.Requests(FakeBridge::kUpload);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/sessions/s-1/upload");
  Result<UploadRequest> body =
      json::Read<UploadRequest>(sent[0].body, {.mode = json::Mode::kStrict});
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->Selector, "#image");
  EXPECT_EQ(body->Files, json::List<UploadFile>(files.begin(), files.end()));
  EXPECT_EQ(sent[0].json_body.Find("ref"), nullptr) << "an empty reference is left out";

  ASSERT_TRUE(client_.Upload(ctx_, "s-1", "", "e12", {files[0]}));
  EXPECT_EQ(bridge_.Requests(FakeBridge::kUpload).at(1).json_body.Find("selector"), nullptr);
}

TEST_F(UploadTest, RefusesIllFormedRequestsWithoutAskingTheBridge) {
  struct Case {
    std::string name;
    std::string session = "s-1";
    std::string selector = "#image";
    std::string ref{};
    std::function<void(std::vector<UploadFile>&)> change{};
  };
  std::vector<Case> cases = {
      {.name = "21 files",
       .change =
           [](std::vector<UploadFile>& f) {
             f.clear();
             for (int i = 0; i < 21; ++i)
               f.push_back(File("/tmp/f" + std::to_string(i)));
           }},
      {.name = "no files", .change = [](std::vector<UploadFile>& f) { f.clear(); }},
      {.name = "a relative path",
       .change = [](std::vector<UploadFile>& f) { f[0].Path = "uploads/a.png"; }},
      {.name = "an empty path", .change = [](std::vector<UploadFile>& f) { f[0].Path.clear(); }},
      {.name = "an upper-case hash",
       .change =
           [](std::vector<UploadFile>& f) {
             for (char& c : f[0].SHA256)
               c = static_cast<char>(std::toupper(c));
           }},
      {.name = "a short hash",
       .change = [](std::vector<UploadFile>& f) { f[0].SHA256.pop_back(); }},
      {.name = "a path twice",
       .change = [](std::vector<UploadFile>& f) { f.push_back(File(f[0].Path, "other")); }},
      {.name = "both selector and reference", .ref = "e12"},
      {.name = "neither selector nor reference", .selector = ""},
      {.name = "no session", .session = ""},
  };
  for (const Case& c : cases) {
    std::vector<UploadFile> files = {File("/tmp/uploads/a.png")};
    if (c.change) c.change(files);
    EXPECT_EQ(CodeOf(client_.Upload(ctx_, c.session, c.selector, c.ref, files)), "upload_invalid")
        << c.name;
  }
  EXPECT_EQ(bridge_.Count(""), 0u);

  std::vector<UploadFile> twenty;
  for (int i = 0; i < 20; ++i)
    twenty.push_back(File("/tmp/f" + std::to_string(i)));
  EXPECT_TRUE(client_.Upload(ctx_, "s-1", "#image", "", twenty));
}

TEST_F(UploadTest, ABridgeWithoutTheUploadCapabilityIsNotAsked) {
  bridge_.SetCapabilities(FakeBridge::HealthyCapabilities());
  EXPECT_EQ(CodeOf(client_.Upload(ctx_, "s-1", "#image", "", {File("/tmp/a")})),
            "capability_unavailable");
  EXPECT_EQ(bridge_.Count(FakeBridge::kUpload), 0u);

  bridge_.Script(FakeBridge::kManifest, Reply::Error(503, "service_unreachable"));
  EXPECT_EQ(CodeOf(client_.Upload(ctx_, "s-1", "#image", "", {File("/tmp/a")})),
            "service_unreachable");
}

TEST_F(UploadTest, RefusesReceiptsThatDoNotProveTheFiles) {
  std::vector<UploadFile> files = {File("/tmp/a", "a"), File("/tmp/b", "b")};
  const std::string a = files[0].SHA256;
  const std::string b = files[1].SHA256;
  struct Case {
    std::string name;
    UploadReceipt receipt;
  };
  const std::vector<Case> cases = {
      {"hashes in another order", {"s-1", UploadResult{.Selected = 2, .SHA256 = {b, a}}}},
      {"another session", {"s-2", UploadResult{.Selected = 2, .SHA256 = {a, b}}}},
      {"one file selected", {"s-1", UploadResult{.Selected = 1, .SHA256 = {a, b}}}},
      {"one hash missing", {"s-1", UploadResult{.Selected = 2, .SHA256 = {a}}}},
      {"a hash too many", {"s-1", UploadResult{.Selected = 2, .SHA256 = {a, b, b}}}},
      {"no hashes", {"s-1", UploadResult{.Selected = 2, .SHA256 = {}}}},
  };
  for (const Case& c : cases) {
    bridge_.ScriptOnce(FakeBridge::kUpload, Reply::Of(c.receipt));
    EXPECT_EQ(CodeOf(client_.Upload(ctx_, "s-1", "#image", "", files)), "upload_receipt_invalid")
        << c.name;
  }
  bridge_.ScriptOnce(FakeBridge::kUpload, Reply::Error(409, "conflict"));
  EXPECT_EQ(CodeOf(client_.Upload(ctx_, "s-1", "#image", "", files)), "conflict");
}

}  // namespace
}  // namespace vantorra::runner
