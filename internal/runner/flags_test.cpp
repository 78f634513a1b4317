#include "internal/runner/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorra::runner {
namespace {

using platform::CodeOf;

constexpr const char* kDefaultBridge = "/home/u/.local/share/Halyra/agent-bridge.json";

Flags Defaults() {
  return Flags{.bridge_config = kDefaultBridge};
}

struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  std::string want_code;  // "" for accepted
  Flags want{};           // when accepted
};

TEST(ParseFlags, ReadsTheCommandLine) {
  auto with = [](auto change) {
    Flags f = Defaults();
    change(f);
    return f;
  };
  const std::vector<FlagCase> cases = {
      {"nothing", {}, "", Defaults()},
      {"version", {"-version"}, "", with([](Flags& f) { f.version = true; })},
      {"double dash", {"--version"}, "", with([](Flags& f) { f.version = true; })},
      {"bool with =true", {"-version=true"}, "", with([](Flags& f) { f.version = true; })},
      {"bool with =0", {"-fixture-once", "-fixture-once=0"}, "", Defaults()},
      {"bool with =T", {"--fixture-once=T"}, "", with([](Flags& f) { f.fixture_once = true; })},
      {"path then value", {"-config", "/etc/runner.json"}, "", with([](Flags& f) {
         f.config = "/etc/runner.json";
       })},
      {"path with =", {"--bridge-config=b.json"}, "", with([](Flags& f) {
         f.bridge_config = "b.json";
       })},
      {"path value with =", {"-secret-broker=/opt/a=b"}, "", with([](Flags& f) {
         f.secret_broker = "/opt/a=b";
       })},
      {"value that looks like a flag", {"-fixture-repo", "-version"}, "", with([](Flags& f) {
         f.fixture_repo = "-version";
       })},
      {"empty value", {"-config="}, "", with([](Flags& f) { f.config = ""; })},
      {"last one wins", {"-config", "a", "-config=b"}, "", with([](Flags& f) { f.config = "b"; })},
      {"terminator", {"-version", "--"}, "", with([](Flags& f) { f.version = true; })},
      {"every flag",
       {"-version=false", "-config", "c", "-bridge-config", "b", "-secret-broker", "s",
        "-fixture-repo", "r", "-fixture-once"},
       "",
       Flags{.config = "c",
             .bridge_config = "b",
             .secret_broker = "s",
             .fixture_repo = "r",
             .fixture_once = true}},
      {"unknown flag", {"-verbose"}, "flag_unknown"},
      {"unknown after known", {"-version", "-x=1"}, "flag_unknown"},
      {"flag names are exact", {"-Version"}, "flag_unknown"},
      {"bad boolean", {"-version=yes"}, "flag_value_invalid"},
      {"empty boolean", {"-fixture-once="}, "flag_value_invalid"},
      {"missing value", {"-config"}, "flag_value_missing"},
      {"three dashes", {"---version"}, "flag_syntax"},
      {"no name", {"-=x"}, "flag_syntax"},
      {"positional argument", {"runner.json"}, "flag_unexpected_argument"},
      {"bool does not take the next argument", {"-version", "true"}, "flag_unexpected_argument"},
      {"single dash", {"-"}, "flag_unexpected_argument"},
      {"argument after terminator", {"--", "-version"}, "flag_unexpected_argument"},
      {"help", {"-h"}, "flag_help"},
      {"long help", {"--help"}, "flag_help"},
  };
  for (const FlagCase& c : cases) {
    Result<Flags> got = ParseFlags(c.args, kDefaultBridge);
    EXPECT_EQ(CodeOf(got), c.want_code) << c.name;
    if (got && c.want_code.empty()) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(ParseFlags, NamesTheOffendingFlagForTheUser) {
  EXPECT_EQ(ParseFlags(std::vector<std::string>{"-nope"}, "").error().detail(),
            "flag provided but not defined: -nope");
  EXPECT_EQ(ParseFlags(std::vector<std::string>{"--config"}, "").error().detail(),
            "flag needs an argument: -config");
  EXPECT_EQ(ParseFlags(std::vector<std::string>{"-version=maybe"}, "").error().detail(),
            "invalid boolean value \"maybe\" for -version");
}

TEST(UsageText, ListsEveryFlagWithItsHelpAndDefaults) {
  std::string usage = UsageText("/data/Halyra/agent-bridge.json");
  for (const char* line : {
           "  -bridge-config path\n    \tHalyra local bridge credential file (default "
           "\"/data/Halyra/agent-bridge.json\")\n",
           "  -config path\n    \tlocal pairing configuration (default \"runner.json\")\n",
           "  -fixture-once\n    \tprocess at most one synthetic fixture job and exit\n",
           "  -fixture-repo path\n    \topt in to synthetic fixture jobs using this trusted local "
           "checkout (Linux)\n",
           "  -secret-broker path\n    \toptional local executable for one-use secrets\n",
           "  -version\n    \tprint release version\n",
       }) {
    EXPECT_NE(usage.find(line), std::string::npos) << line << "\nin:\n" << usage;
  }
}

}  // namespace
}  // namespace vantorra::runner
