/*
 * Checks the configuration rules against real files in temporary folders and against tables of
 * inputs. Each table row names the expected result, and the error code is compared as text, with
 * an empty string standing for success. The limits are tried on both sides, at the last accepted
 * size and one byte above it. The file tests also look at modes, links and leftovers, since the
 * result code alone would not show them.
 */
#include "internal/workbench/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "internal/platform/json.h"
#include "internal/platform/files.h"
#include "internal/workbench/test_support.h"

namespace vantorra::workbench {
namespace {

using test::PairingText;
using test::TempDir;
using test::TestPublicKey;
using ::testing::ElementsAre;

// Lists the member names in the order the parsed object yields them. Text that is not a JSON
// object gives an empty list, so the caller's ElementsAre fails instead of this helper.
std::vector<std::string> Keys(const std::string& text) {
  Result<json::Value> v = json::Parse(text);
  std::vector<std::string> keys;
  if (!v || !v->IsObject()) return keys;
  for (const auto& [key, value] : v->AsObject())
    keys.push_back(key);
  return keys;
}

TEST(DefaultConfigPathTest, FolderOrder) {
  TempDir here;
  // Nothing is written here, so it serves as a working folder without a workbench.json.
  TempDir empty;
  const std::string local = here.Write("workbench.json", "{}");
  struct Case {
    std::string name;
    ConfigPathEnvironment env;
    std::string want;
  };
  // The inner lambda captures the map by value because it outlives the call that made it. A name
  // not in the map gives "", which is how ConfigPathEnvironment marks an unset variable.
  auto vars = [](std::map<std::string, std::string> m) {
    return [m](std::string_view name) {
      auto it = m.find(std::string(name));
      return it == m.end() ? std::string() : it->second;
    };
  };
  // The first row also sets XDG_CONFIG_HOME and home, which shows that the local file wins over
  // both. Rows without a working_dir skip the local lookup, so a workbench.json in the folder the
  // test runs from cannot change their result.
  const Case cases[] = {
      {"working folder first",
       {.getenv = vars({{"XDG_CONFIG_HOME", "/xdg"}}),
        .home = "/home/m",
        .working_dir = std::filesystem::path(local).parent_path().string()},
       local},
      {"absolute XDG_CONFIG_HOME",
       {.getenv = vars({{"XDG_CONFIG_HOME", "/xdg"}}),
        .home = "/home/m",
        .working_dir = std::filesystem::path(empty.Path("x")).parent_path().string()},
       "/xdg/Vantorra/workbench.json"},
      {"relative XDG_CONFIG_HOME is ignored",
       {.getenv = vars({{"XDG_CONFIG_HOME", "xdg"}}), .home = "/home/m"},
       "/home/m/.config/Vantorra/workbench.json"},
      {"home", {.getenv = vars({}), .home = "/home/m"}, "/home/m/.config/Vantorra/workbench.json"},
      {"macOS",
       {.os = contract::OsKind::kMacOS, .getenv = vars({}), .home = "/Users/m"},
       "/Users/m/Library/Application Support/Vantorra/workbench.json"},
      {"Windows",
       {.os = contract::OsKind::kWindows,
        .getenv = vars({{"APPDATA", "C:\\Users\\m\\AppData\\Roaming"}}),
        .home = "C:\\Users\\m"},
       "C:\\Users\\m\\AppData\\Roaming\\Vantorra\\workbench.json"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = defaultConfigPath(c.env);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // A dangling link in the working folder counts too.
  TempDir linked;
  // The target is never created, so a lookup that followed the link would report nothing there and
  // fall back to the home folder.
  std::filesystem::create_symlink(linked.Path("nowhere"), linked.Path("workbench.json"));
  Result<std::string> link = defaultConfigPath(
      {.getenv = vars({}),
       .home = "/home/m",
       .working_dir = std::filesystem::path(linked.Path("x")).parent_path().string()});
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, linked.Path("workbench.json"));

  // No working folder, no variable and no home leaves nothing to build a path from.
  EXPECT_EQ(CodeOf(defaultConfigPath({.getenv = vars({})})), "workbench_config_unavailable");
}

TEST(ParsePairingTest, Rules) {
  // One byte short of the required 32, yet valid Base64, so the row using it can fail only on the
  // decoded length.
  const std::string key31 = platform::Base64Encode(std::string(31, 'k'));
  // Pastes the values into the JSON unescaped. A token written as "a\\tb" in C++ therefore reaches
  // the parser as a JSON escape and is decoded to a real tab before the token check sees it.
  auto doc = [](std::string cp, std::string token, std::string key) {
    return R"({"control_plane":")" + cp + R"(","token":")" + token +
           R"(","workflow_public_key":")" + key + R"("})";
  };
  const std::string key = TestPublicKey();
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // "" : accepted
  };
  // From "no token" on, each row breaks one rule and keeps the other two values valid, so a wrong
  // code points to a single check. The rows before it that fail do so on size or on the JSON
  // itself.
  const Case cases[] = {
      {"valid", PairingText(), ""},
      {"local http control plane", doc("http://127.0.0.1:8080", "t", key), ""},
      {"extra keys ignored",
       R"({"control_plane":"https://cp.example.com","token":"t","workflow_public_key":")" + key +
           R"(","note":"x"})",
       ""},
      {"4096-byte token", doc("https://cp.example.com", std::string(4096, 't'), key), ""},
      {"not JSON", "control_plane=https://cp", "pairing_config_invalid"},
      {"an array", "[1]", "pairing_config_invalid"},
      {"trailing data", PairingText() + "{}", "pairing_config_invalid"},
      {"16385 bytes", PairingText() + std::string(16385 - PairingText().size(), ' '),
       "pairing_config_invalid"},
      {"no token", doc("https://cp.example.com", "", key), "pairing_config_invalid"},
      {"token with a space", doc("https://cp.example.com", "a b", key), "pairing_config_invalid"},
      {"token with a tab", doc("https://cp.example.com", "a\\tb", key), "pairing_config_invalid"},
      {"token with a line feed", doc("https://cp.example.com", "a\\nb", key),
       "pairing_config_invalid"},
      {"4097-byte token", doc("https://cp.example.com", std::string(4097, 't'), key),
       "pairing_config_invalid"},
      {"31-byte key", doc("https://cp.example.com", "t", key31), "pairing_key_invalid"},
      {"unpadded key", doc("https://cp.example.com", "t", key.substr(0, key.size() - 1)),
       "pairing_key_invalid"},
      {"no key", doc("https://cp.example.com", "t", ""), "pairing_key_invalid"},
      {"http elsewhere", doc("http://cp.example.com", "t", key), "pairing_url_invalid"},
      {"http localhost", doc("http://localhost:8080", "t", key), "pairing_url_invalid"},
      {"with a path", doc("https://cp.example.com/api", "t", key), "pairing_url_invalid"},
      {"with a slash", doc("https://cp.example.com/", "t", key), "pairing_url_invalid"},
      {"with user", doc("https://u@cp.example.com", "t", key), "pairing_url_invalid"},
      {"with query", doc("https://cp.example.com?x=1", "t", key), "pairing_url_invalid"},
      {"no host", doc("https://", "t", key), "pairing_url_invalid"},
      {"not a URL", doc("cp.example.com", "t", key), "pairing_url_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(parsePairing(c.text)), c.want) << c.name;
  }
  // Exactly 16384 bytes still pass.
  const std::string padded = PairingText() + std::string(16384 - PairingText().size(), ' ');
  // The padding is white space after the object, which JSON permits, so only the size limit is
  // being tried.
  EXPECT_TRUE(parsePairing(padded));
}

TEST(ConfigFilesTest, EncodingsHaveExactlyTheirKeysWithTwoSpaceIndentation) {
  // Comparing the whole text pins the indentation, the final line end and the absence of
  // bridge_config when its path is empty.
  EXPECT_EQ(encodeConfig({.RunnerPath = "/r", .RunnerConfig = "/p"}),
            "{\n  \"runner_path\": \"/r\",\n  \"runner_config\": \"/p\"\n}\n");
  EXPECT_THAT(Keys(encodeConfig({.RunnerPath = "/r", .RunnerConfig = "/p", .BridgeConfig = "/b"})),
              ElementsAre("runner_path", "runner_config", "bridge_config"));
  // The extra member is accepted on reading but has no place in Pairing, so it cannot come back
  // when the pairing is encoded.
  Result<Pairing> p = parsePairing(R"({"control_plane":"https://cp.example.com","token":"t",)"
                                   R"("workflow_public_key":")" +
                                   TestPublicKey() + R"(","extra":"dropped"})");
  ASSERT_TRUE(p);
  const std::string text = encodePairing(*p);
  EXPECT_THAT(Keys(text), ElementsAre("control_plane", "token", "workflow_public_key"));
  EXPECT_TRUE(text.starts_with("{\n  \"control_plane\": \"https://cp.example.com\",\n"));
}

TEST(ConfigFilesTest, ReadPrivateLimits) {
  TempDir dir;
  // A folder exists at its path but is no regular file, so reading it has to fail like a missing
  // file does.
  std::filesystem::create_directory(dir.Path("folder"));
  // Spaces are enough as content because readPrivate does not parse what it reads.
  EXPECT_TRUE(readPrivate(dir.Write("ok.json", std::string(16384, ' ')), "pairing_config"));
  EXPECT_EQ(CodeOf(readPrivate(dir.Write("big.json", std::string(16385, ' ')), "pairing_config")),
            "pairing_config_unavailable");
  // The second argument becomes the start of the code, so "workbench_config" gives
  // "workbench_config_unavailable".
  EXPECT_EQ(CodeOf(readPrivate(dir.Path("missing"), "workbench_config")),
            "workbench_config_unavailable");
  EXPECT_EQ(CodeOf(readPrivate(dir.Path("folder"), "pairing_config")),
            "pairing_config_unavailable");
}

TEST(ConfigFilesTest, SaveConfigIsOwnerOnlyAndRefusesLinksAndFolders) {
  TempDir dir;
  // Neither "deep" nor "Vantorra" exists yet, so the save has to create both levels, and the mode
  // of each is checked below.
  const std::string path = dir.Path("deep/Vantorra/workbench.json");
  ASSERT_TRUE(saveConfig(path, "{}\n"));
  EXPECT_EQ(test::ReadFile(path), "{}\n");
  EXPECT_EQ(platform::FileMode(path), 0600);
  EXPECT_EQ(platform::FileMode(dir.Path("deep/Vantorra")), 0700);
  EXPECT_EQ(platform::FileMode(dir.Path("deep")), 0700);
  // The second save finds a regular file at the path, the one kind of existing entry it may
  // replace.
  ASSERT_TRUE(saveConfig(path, "{\"a\":1}\n"));
  EXPECT_EQ(test::ReadFile(path), "{\"a\":1}\n");

  const std::string target = dir.Write("target.json", "keep");
  std::filesystem::create_symlink(target, dir.Path("link.json"));
  EXPECT_EQ(CodeOf(saveConfig(dir.Path("link.json"), "{}")), "workbench_config_save_failed");
  // The code alone would not show whether the write went through the link; the unchanged target
  // does.
  EXPECT_EQ(test::ReadFile(target), "keep");
  std::filesystem::create_directory(dir.Path("folder.json"));
  EXPECT_EQ(CodeOf(saveConfig(dir.Path("folder.json"), "{}")), "workbench_config_save_failed");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) {
    // The prefix has to match temp_prefix in saveConfig. Both refused saves were aimed directly at
    // this folder, so a temporary file of theirs would lie here and not deeper.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".workbench-")) << entry.path();
  }
}

TEST(ConfigFilesTest, PairingCopyIsANewOwnerOnlyFile) {
  TempDir dir;
  Result<Pairing> p = parsePairing(PairingText());
  ASSERT_TRUE(p);
  ::umask(0);  // even a permissive umask gives owner-only files and folders
  Result<std::string> first = writePairingCopy(dir.Path("Vantorra"), *p);
  // The folder already exists for this call, which must succeed all the same and choose another
  // file name.
  Result<std::string> second = writePairingCopy(dir.Path("Vantorra"), *p);
  ::umask(022);
  // The umask is set to 022 before the first assertion, because a failing ASSERT_TRUE leaves the
  // test and would otherwise keep a umask of 0 for the tests that follow.
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  const std::string name = std::filesystem::path(*first).filename().string();
  EXPECT_TRUE(name.starts_with("runner-") && name.ends_with(".json")) << name;
  EXPECT_EQ(platform::FileMode(*first), 0600);
  EXPECT_EQ(platform::FileMode(dir.Path("Vantorra")), 0700);
  // Reading the copy back gives an equal pairing, so encodePairing and parsePairing agree on all
  // three members.
  EXPECT_EQ(parsePairing(test::ReadFile(*first)), p);
}

TEST(ConfigFilesTest, ValidateConfigOrder) {
  TempDir dir;
  // An empty file will do as the runner, since only its being a regular file is checked.
  const std::string runner = dir.Write("runner", "");
  const std::string pairing = dir.Write("runner.json", PairingText());
  // A JSON object without a token, so it can be read but is refused by parsePairing.
  const std::string bad = dir.Write("bad.json", "{}");
  struct Case {
    std::string runner, pairing, bridge, want;
  };
  // The rows follow the order of the checks. "/b.json" need not exist because the bridge file is
  // not opened, and dir.Path("") names a folder, which is no regular file.
  const Case cases[] = {
      {runner, pairing, "", ""},
      {runner, pairing, "/b.json", ""},
      {"runner", pairing, "", "runner_absolute_paths_required"},
      {dir.Path("missing"), pairing, "", "runner_binary_unavailable"},
      {dir.Path(""), pairing, "", "runner_binary_unavailable"},
      {runner, "runner.json", "", "runner_absolute_paths_required"},
      {runner, pairing, "b.json", "bridge_config_absolute_path_required"},
      {runner, dir.Path("missing.json"), "", "pairing_config_unavailable"},
      {runner, bad, "", "pairing_config_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(validateConfig(c.runner, c.pairing, c.bridge)), c.want)
        << c.runner << " " << c.pairing << " " << c.bridge;
  }
}

}  // namespace
}  // namespace vantorra::workbench
