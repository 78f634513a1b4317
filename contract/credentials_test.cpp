#include "contract/credentials.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/testing/temp_dir.h"

namespace vantorra::contract {
namespace {

using platform::CodeOf;
using platform::Result;
using vantorra::testing::TempDir;

struct BridgeFileCase {
  const char* name;
  std::string content;
  std::string want;  // "" for accepted
};

TEST(LoadBridgeConfig, ChecksTheCredentialFile) {
  const std::string padded = R"({"port":18000,"token":"t")" + std::string(16384, ' ') + "}";
  const std::vector<BridgeFileCase> cases = {
      {"valid", R"({"port":18000,"token":"t"})", ""},
      {"lowest port", R"({"port":1024,"token":"t"})", ""},
      {"highest port", R"({"port":65535,"token":"t"})", ""},
      {"unknown keys ignored", R"({"port":18000,"token":"t","pid":42,"extra":{"a":[1]}})", ""},
      {"keys in other case", R"({"Port":18000,"TOKEN":"t"})", ""},
      {"port 80", R"({"port":80,"token":"t"})", "invalid bridge port"},
      {"port 1023", R"({"port":1023,"token":"t"})", "invalid bridge port"},
      {"port 65536", R"({"port":65536,"token":"t"})", "invalid bridge port"},
      {"port absent", R"({"token":"t"})", "invalid bridge port"},
      {"empty token", R"({"port":18000,"token":""})", "configuration invalid"},
      {"token absent", R"({"port":18000})", "configuration invalid"},
      {"port as text", R"({"port":"18000","token":"t"})", "configuration invalid"},
      {"port fractional", R"({"port":18000.5,"token":"t"})", "configuration invalid"},
      {"not json", "port=18000", "configuration invalid"},
      {"trailing data", R"({"port":18000,"token":"t"} x)", "configuration invalid"},
      {"array", "[]", "configuration invalid"},
      {"empty file", "", "configuration invalid"},
      {"over 16384 bytes", padded, "configuration invalid"},
  };
  TempDir dir;
  for (const BridgeFileCase& c : cases) {
    Result<BridgeConfig> config = LoadBridgeConfig(dir.Write("agent-bridge.json", c.content));
    EXPECT_EQ(CodeOf(config), c.want) << c.name;
  }
}

TEST(LoadBridgeConfig, ReadsPortAndToken) {
  TempDir dir;
  Result<BridgeConfig> config =
      LoadBridgeConfig(dir.Write("agent-bridge.json", R"({"port":18000,"token":"abc"})"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Port, 18000);
  EXPECT_EQ(config->Token, "abc");
}

TEST(ReadPrivateConfig, TellsAnAbsentFileFromAnUnreadableOne) {
  TempDir dir;
  BridgeConfig config{.Token = "kept"};
  EXPECT_EQ(CodeOf(ReadPrivateConfig(dir.Path("missing.json"), config)),
            "configuration file unavailable");
  EXPECT_EQ(CodeOf(ReadPrivateConfig(dir.Path("missing/runner.json"), config)),
            "configuration file unavailable");
  // A directory exists but cannot be read as a file.
  EXPECT_EQ(CodeOf(ReadPrivateConfig(dir.Path(""), config)), "configuration invalid");
  EXPECT_EQ(config.Token, "kept");
}

TEST(ReadPrivateConfig, AcceptsExactly16384Bytes) {
  TempDir dir;
  std::string body = R"({"token":"t"})";
  body.append(kMaxConfigBytes - body.size(), ' ');
  BridgeConfig config;
  EXPECT_TRUE(ReadPrivateConfig(dir.Write("runner.json", body), config));
  body += ' ';
  EXPECT_EQ(CodeOf(ReadPrivateConfig(dir.Write("runner.json", body), config)),
            "configuration invalid");
}

struct PathCase {
  const char* name;
  OsKind os;
  std::map<std::string, std::string> env;
  std::string home;
  std::string want;
};

TEST(DefaultBridgeConfigPath, FollowsTheOperatingSystemRows) {
  const std::vector<PathCase> cases = {
      {"windows with LOCALAPPDATA",
       OsKind::kWindows,
       {{"LOCALAPPDATA", R"(D:\Data\Local)"}},
       R"(C:\Users\ana)",
       R"(D:\Data\Local\Halyra\agent-bridge.json)"},
      {"windows without LOCALAPPDATA",
       OsKind::kWindows,
       {},
       R"(C:\Users\ana)",
       R"(C:\Users\ana\AppData\Local\Halyra\agent-bridge.json)"},
      {"windows with empty LOCALAPPDATA",
       OsKind::kWindows,
       {{"LOCALAPPDATA", ""}},
       R"(C:\Users\ana)",
       R"(C:\Users\ana\AppData\Local\Halyra\agent-bridge.json)"},
      {"windows ignores XDG_DATA_HOME",
       OsKind::kWindows,
       {{"XDG_DATA_HOME", "/xdg"}},
       R"(C:\Users\ana)",
       R"(C:\Users\ana\AppData\Local\Halyra\agent-bridge.json)"},
      {"windows without a home",
       OsKind::kWindows,
       {},
       "",
       R"(AppData\Local\Halyra\agent-bridge.json)"},
      {"macos",
       OsKind::kMacOS,
       {{"XDG_DATA_HOME", "/xdg"}},
       "/Users/ana",
       "/Users/ana/Library/Application Support/Halyra/agent-bridge.json"},
      {"linux with XDG_DATA_HOME",
       OsKind::kOther,
       {{"XDG_DATA_HOME", "/srv/data"}},
       "/home/ana",
       "/srv/data/Halyra/agent-bridge.json"},
      {"linux with a relative XDG_DATA_HOME",
       OsKind::kOther,
       {{"XDG_DATA_HOME", "data"}},
       "/home/ana",
       "/home/ana/.local/share/Halyra/agent-bridge.json"},
      {"linux without XDG_DATA_HOME",
       OsKind::kOther,
       {},
       "/home/ana",
       "/home/ana/.local/share/Halyra/agent-bridge.json"},
      {"linux with a home ending in a slash",
       OsKind::kOther,
       {},
       "/",
       "/.local/share/Halyra/agent-bridge.json"},
      {"linux without a home", OsKind::kOther, {}, "", ".local/share/Halyra/agent-bridge.json"},
  };
  for (const PathCase& c : cases) {
    PathEnvironment env{
        .os = c.os,
        .getenv =
            [&](std::string_view name) {
              auto it = c.env.find(std::string(name));
              return it == c.env.end() ? std::string() : it->second;
            },
        .home = c.home,
    };
    EXPECT_EQ(DefaultBridgeConfigPath(env), c.want) << c.name;
  }
}

TEST(DefaultBridgeConfigPath, EndsWithTheBridgeFolderAndFileOnThisSystem) {
  EXPECT_TRUE(DefaultBridgeConfigPath().ends_with("Halyra/agent-bridge.json"));
}

}  // namespace
}  // namespace vantorra::contract
