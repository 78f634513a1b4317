#include "internal/runner/relay_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/encoding.h"

namespace vantorra::runner {
namespace {

struct KeyCase {
  const char* name;
  std::optional<std::string> value;  // nullopt: the variable is not set
  std::string want;                  // the key bytes, "" for none
};

TEST(TakeRelayProbeKey, TakesAValidKeyAndAlwaysRemovesTheVariable) {
  std::string bytes;
  for (int i = 0; i < 32; ++i)
    bytes += static_cast<char>(0xA0 + i);
  const std::string lower = platform::HexEncode(bytes);
  std::string upper = lower;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<KeyCase> cases = {
      {"lower-case hex", lower, bytes},
      {"upper-case hex", upper, bytes},
      {"unset", std::nullopt, ""},
      {"empty", "", ""},
      {"31 bytes", lower.substr(2), ""},
      {"33 bytes", lower + "00", ""},
      {"not hex", lower.substr(1) + "g", ""},
      {"blank around", " " + lower, ""},
  };
  for (const KeyCase& c : cases) {
    if (c.value) {
      ASSERT_EQ(::setenv(std::string(kRelayProbeKeyVariable).c_str(), c.value->c_str(), 1), 0);
    } else {
      ASSERT_EQ(::unsetenv(std::string(kRelayProbeKeyVariable).c_str()), 0);
    }
    EXPECT_EQ(TakeRelayProbeKey(), c.want) << c.name;
    EXPECT_EQ(::getenv(std::string(kRelayProbeKeyVariable).c_str()), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace vantorra::runner
