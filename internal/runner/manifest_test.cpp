#include "internal/runner/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/utf8.h"

namespace vantorra::runner {
namespace {

struct LabelCase {
  const char* name;
  std::string store;
  std::string account;
  std::string want;
};

TEST(AccountLabel, JoinsTrimsAndPicks) {
  const std::vector<LabelCase> cases = {
      {"both differ", "Loja Teste", "operador", "Loja Teste \u00B7 operador"},
      {"equal names", "Loja", "Loja", "Loja"},
      {"equal after trimming", " Loja\t", "Loja  ", "Loja"},
      {"empty store name", "", "operador", "operador"},
      {"blank store name", " \t\n", " operador ", "operador"},
      {"empty account name", "Loja", "", "Loja"},
      {"both empty", "", "", ""},
      {"unicode spaces trimmed", "\u3000Loja\u00A0", "\u2003operador\u205F",
       "Loja \u00B7 operador"},
      {"inner spaces kept", "Loja  Teste", "op  1", "Loja  Teste \u00B7 op  1"},
      {"case differs", "loja", "Loja", "loja \u00B7 Loja"},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(AccountLabel(c.store, c.account), c.want) << c.name;
  }
}

TEST(AccountLabel, CutsLongLabelsOnACharacterBoundary) {
  // 100 two-byte characters: 200 bytes.
  std::string two_byte;
  for (int i = 0; i < 100; ++i)
    two_byte += "\u00E9";
  std::string label = AccountLabel(two_byte, "");
  EXPECT_EQ(label.size(), 160u);
  EXPECT_EQ(label, two_byte.substr(0, 160));
  EXPECT_TRUE(platform::ValidUtf8(label));

  // A joined label whose 160th byte falls inside a two-byte character loses that character:
  // 155 + 4 (" · ") = 159 bytes, then "é" would take bytes 160 and 161.
  std::string joined = AccountLabel(std::string(155, 's'), "\u00E9\u00E9");
  EXPECT_EQ(joined, std::string(155, 's') + " \u00B7 ");
  EXPECT_EQ(joined.size(), 159u);
  // 157 + " ·" is exactly 160 bytes; the blank after the dot goes.
  EXPECT_EQ(AccountLabel(std::string(157, 's'), "op"), std::string(157, 's') + " \u00B7");

  std::string exactly(160, 'a');
  EXPECT_EQ(AccountLabel(exactly, ""), exactly);
}

struct CheckCase {
  const char* name;
  bool connected;
  std::vector<std::string> capabilities;
  bool want;
};

TEST(CheckManifest, NeedsAConnectedBridgeWithTheWorkCapabilities) {
  const std::vector<std::string> base = {"verified_proxy_egress", "isolated_proxy_per_launch",
                                         "runtime_boundary"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> out = base;
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  const std::vector<CheckCase> cases = {
      {"chromium profile", true, with({"isolated_chromium_profile"}), true},
      {"webview2 profile", true, with({"isolated_webview2_profile"}), true},
      {"both profiles and more", true,
       with({"isolated_webview2_profile", "isolated_chromium_profile", "tabs_v1"}), true},
      {"disconnected", false, with({"isolated_chromium_profile"}), false},
      {"no profile", true, base, false},
      {"no runtime boundary",
       true,
       {"verified_proxy_egress", "isolated_proxy_per_launch", "isolated_chromium_profile"},
       false},
      {"no verified egress",
       true,
       {"isolated_proxy_per_launch", "runtime_boundary", "isolated_chromium_profile"},
       false},
      {"no proxy per launch",
       true,
       {"verified_proxy_egress", "runtime_boundary", "isolated_chromium_profile"},
       false},
      {"case matters", true, with({"Isolated_Chromium_Profile"}), false},
      {"nothing", true, {}, false},
  };
  for (const CheckCase& c : cases) {
    Manifest manifest{.Connected = c.connected};
    manifest.Capabilities.assign(c.capabilities.begin(), c.capabilities.end());
    EXPECT_EQ(CheckManifest(manifest), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vantorra::runner
