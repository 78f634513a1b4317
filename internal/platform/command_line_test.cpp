#include "internal/platform/command_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorra::platform {
namespace {

bool KnownFlag(std::string_view name) {
  return name == "sites" || name == "listen";
}

TEST(FlagTest, ReadsAFlagWithItsValueInlineOrNext) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the flag is the first
    std::string code;
    CommandFlag want{};
    std::size_t next = 0;  // the index left on the flag's last argument
  };
  const std::vector<Case> cases = {
      {"two dashes, the value next", {"--sites", "s", "x"}, "", {.name = "sites", .value = "s"}, 1},
      {"one dash, the value next", {"-sites", "s"}, "", {.name = "sites", .value = "s"}, 1},
      {"the value after =", {"--sites=s", "x"}, "", {.name = "sites", .value = "s"}, 0},
      {"an empty value after =", {"-listen=", "x"}, "", {.name = "listen", .value = ""}, 0},
      {"only the first = splits", {"--sites=a=b"}, "", {.name = "sites", .value = "a=b"}, 0},
      {"a next argument that looks like a flag",
       {"--sites", "--listen"},
       "",
       {.name = "sites", .value = "--listen"},
       1},
      {"-h", {"-h", "x"}, "", {.name = "h", .help = true}, 0},
      {"--help with a value", {"--help=1"}, "", {.name = "help", .help = true}, 0},
      {"an unknown flag", {"--port", "1"}, "flag_unknown"},
      {"an unknown flag without its value", {"--port"}, "flag_unknown"},
      {"three dashes", {"---sites", "s"}, "flag_unknown"},
      {"no value", {"--sites"}, "flag_value_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t i = 0;
    Result<CommandFlag> flag = ReadFlag(c.args, i, KnownFlag);
    EXPECT_EQ(CodeOf(flag), c.code);
    if (!flag) {
      EXPECT_NE(flag.error().detail().find(c.args[0]), std::string::npos) << flag.error().detail();
      continue;
    }
    EXPECT_EQ(flag->name, c.want.name);
    EXPECT_EQ(flag->value, c.want.value);
    EXPECT_EQ(flag->help, c.want.help);
    EXPECT_EQ(i, c.next);
  }
}

TEST(FlagTest, ListensOn127001WithPort0OrAnUnprivilegedPort) {
  for (std::string_view ok :
       {"127.0.0.1:0", "127.0.0.1:1024", "127.0.0.1:65535", "127.0.0.1:08030"}) {
    EXPECT_TRUE(CheckListenFlag(ok)) << ok;
  }
  for (std::string_view bad :
       {"127.0.0.1:80", "127.0.0.1:1023", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:-1",
        "127.0.0.1:+8030", "127.0.0.1:8030 ", "127.0.0.1:99999999999999999999", "localhost:8030",
        "0.0.0.0:8030", "[::1]:8030", "127.0.0.1"}) {
    EXPECT_EQ(CodeOf(CheckListenFlag(bad)), "flag_value_invalid") << bad;
  }
}

}  // namespace
}  // namespace vantorra::platform
