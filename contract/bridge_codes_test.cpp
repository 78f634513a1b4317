#include "contract/bridge_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantorra::contract {
namespace {

TEST(BridgeErrorCodes, KeepTheContractOrderWithoutDuplicates) {
  EXPECT_EQ(kBridgeErrorCodes.front(), "unauthorized");
  EXPECT_EQ(kBridgeErrorCodes[14], "session_not_ready");
  EXPECT_EQ(kBridgeErrorCodes.back(), "egress_expected_ip_invalid");
  std::set<std::string_view> unique(kBridgeErrorCodes.begin(), kBridgeErrorCodes.end());
  EXPECT_EQ(unique.size(), kBridgeErrorCodes.size());
}

struct ErrorCodeCase {
  const char* name;
  std::string body;
  std::string want;
};

TEST(ErrorCode, FindsTheCodeOfAReplyBody) {
  const std::vector<ErrorCodeCase> cases = {
      {"code member", R"({"code":"not_found"})", "not_found"},
      {"code beats error", R"({"error":"conflict","code":"timeout"})", "timeout"},
      {"code beats error object", R"({"error":{"code":"conflict"},"code":"timeout"})", "timeout"},
      {"empty code falls back to error", R"({"code":"","error":"conflict"})", "conflict"},
      {"error text with a colon note", R"({"error":"session_not_ready: profile warming up"})",
       "session_not_ready"},
      {"error text without a colon", R"({"error":"handoff_active"})", "handoff_active"},
      {"error text trimmed", R"({"error":"  navigation_blocked  : later"})", "navigation_blocked"},
      {"error text with capitals", R"({"error":"Session_not_ready: note"})", ""},
      {"error text with a blank inside", R"({"error":"session not_ready: note"})", ""},
      {"error text with digits", R"({"error":"error42"})", ""},
      {"error text empty before colon", R"({"error":": note"})", ""},
      {"error object with code", R"({"error":{"code":"conflict","message":"x"}})", "conflict"},
      {"error object code with digits", R"({"error":{"code":"quota_2_exceeded"}})",
       "quota_2_exceeded"},
      {"error object code not code text", R"({"error":{"code":"Weird Code"}})", ""},
      {"error object code of 65 bytes", R"({"error":{"code":")" + std::string(65, 'a') + R"("}})",
       ""},
      {"error object without code", R"({"error":{"message":"x"}})", ""},
      {"error number", R"({"error":42})", ""},
      {"code not text", R"({"code":42,"error":"conflict"})", ""},
      {"code with digits", R"({"code":"remote_status_404"})", "remote_status_404"},
      {"code of 64 bytes", R"({"code":")" + std::string(64, 'a') + R"("})", std::string(64, 'a')},
      {"code of 65 bytes", R"({"code":")" + std::string(65, 'a') + R"("})", ""},
      {"code of 1 KiB", R"({"code":")" + std::string(1024, 'x') + R"("})", ""},
      {"code echoing a token", R"({"code":"Bearer eyJhbGciOi.x-y"})", ""},
      {"code in capitals", R"({"code":"CONFLICT"})", ""},
      {"code starting with a digit", R"({"code":"4xx_conflict"})", ""},
      {"code starting with an underscore", R"({"code":"_conflict"})", ""},
      {"code with a blank", R"({"code":"conflict "})", ""},
      {"code not code text wins over error", R"({"code":"Bad Code","error":"conflict"})", ""},
      {"error text of 65 bytes", R"({"error":")" + std::string(65, 'a') + R"(: note"})", ""},
      {"keys in other case", R"({"Code":"conflict"})", "conflict"},
      {"not json", "internal server error", ""},
      {"empty body", "", ""},
      {"json array", R"(["conflict"])", ""},
      {"json null", "null", ""},
  };
  for (const ErrorCodeCase& c : cases) {
    EXPECT_EQ(ErrorCode(c.body), c.want) << c.name;
  }
}

TEST(Missing, ReturnsTheWantedNamesNotHeldSortedOnce) {
  EXPECT_EQ(Missing({"tabs", "upload"}, {"upload", "screencast", "handoff", "tabs"}),
            (std::vector<std::string>{"handoff", "screencast"}));
  EXPECT_EQ(Missing({}, {"b", "a", "b", "B"}), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(Missing({"a"}, {"a", "a"}), std::vector<std::string>{});
  EXPECT_EQ(Missing({"a"}, {}), std::vector<std::string>{});
}

struct BridgeErrorCodeCase {
  std::string code;
  int status;
  std::string want;
};

TEST(BridgeErrorCode, MapsCodeAndStatus) {
  const std::vector<BridgeErrorCodeCase> cases = {
      {"session_not_ready", 409, "session_not_ready"},
      {"egress_expected_ip_invalid", 200, "egress_expected_ip_invalid"},
      {"unauthorized", 0, "unauthorized"},
      {"made_up_code", 409, "unrecognized"},
      {"made_up_code", 0, "unrecognized"},
      {"Conflict", 409, "unrecognized"},
      {"", 410, "remote_status_410"},
      {"", 400, "remote_status_400"},
      {"", 599, "remote_status_599"},
      {"", 302, "unrecognized"},
      {"", 600, "unrecognized"},
      {"", 0, "unrecognized"},
  };
  for (const BridgeErrorCodeCase& c : cases) {
    EXPECT_EQ(BridgeErrorCode(c.code, c.status), c.want) << c.code << " " << c.status;
  }
}

}  // namespace
}  // namespace vantorra::contract
