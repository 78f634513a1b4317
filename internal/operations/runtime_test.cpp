#include "internal/operations/runtime.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/operations/digest.h"

namespace vantorra::operations {
namespace {

using namespace std::chrono_literals;

const platform::Time kNow = platform::Time::FromUnix(1'780'000'000).value();

// Evidence checked 2 s before kNow and valid for 20 s: passes every rule.
RuntimeEvidence Fresh() {
  return RuntimeEvidence{.Session = "session-1",
                         .Profile = Hash("profile-1"),
                         .Node = Hash("node-1"),
                         .ExpectedIP = Hash("203.0.113.10"),
                         .ObservedIP = Hash("203.0.113.10"),
                         .Policy = "tiktok-shop-br.v1",
                         .Probe = "cloudflare-trace-v1",
                         .Checked = kNow.Add(-2s),
                         .Expires = kNow.Add(18s)};
}

TEST(RuntimeEvidenceTest, ValidFollowsEveryRule) {
  struct Case {
    std::string name;
    std::function<void(RuntimeEvidence&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"fresh evidence", [](RuntimeEvidence&) {}, true},
      {"empty session", [](RuntimeEvidence& e) { e.Session.clear(); }, false},
      {"session of 128 bytes", [](RuntimeEvidence& e) { e.Session = std::string(128, 's'); }, true},
      {"session of 129 bytes", [](RuntimeEvidence& e) { e.Session = std::string(129, 's'); },
       false},
      {"profile in upper case",
       [](RuntimeEvidence& e) {
         for (char& c : e.Profile)
           c = static_cast<char>(std::toupper(c));
       },
       false},
      {"node of 63 characters", [](RuntimeEvidence& e) { e.Node.pop_back(); }, false},
      {"expected address not hex",
       [](RuntimeEvidence& e) {
         e.ExpectedIP = std::string(64, 'g');
         e.ObservedIP = e.ExpectedIP;
       },
       false},
      {"observed address differs", [](RuntimeEvidence& e) { e.ObservedIP = Hash("198.51.100.7"); },
       false},
      {"empty policy version", [](RuntimeEvidence& e) { e.Policy.clear(); }, false},
      {"policy version of 129 bytes", [](RuntimeEvidence& e) { e.Policy = std::string(129, 'p'); },
       false},
      {"another probe", [](RuntimeEvidence& e) { e.Probe = "bridge"; }, false},
      {"checked 5 s in the future",
       [](RuntimeEvidence& e) {
         e.Checked = kNow.Add(5s);
         e.Expires = kNow.Add(20s);
       },
       true},
      {"checked 6 s in the future",
       [](RuntimeEvidence& e) {
         e.Checked = kNow.Add(6s);
         e.Expires = kNow.Add(20s);
       },
       false},
      {"checked 29 s ago, expiring in 1 s",
       [](RuntimeEvidence& e) {
         e.Checked = kNow.Add(-29s);
         e.Expires = kNow.Add(1s);
       },
       true},
      {"expired now", [](RuntimeEvidence& e) { e.Expires = kNow; }, false},
      {"expiring 30 s after the check", [](RuntimeEvidence& e) { e.Expires = e.Checked.Add(30s); },
       true},
      {"expiring 31 s after the check", [](RuntimeEvidence& e) { e.Expires = e.Checked.Add(31s); },
       false},
      {"expiring before the check",
       [](RuntimeEvidence& e) {
         e.Checked = kNow.Add(4s);
         e.Expires = kNow.Add(3s);
       },
       false},
      {"zero times",
       [](RuntimeEvidence& e) {
         e.Checked = {};
         e.Expires = {};
       },
       false},
  };
  for (const Case& c : cases) {
    RuntimeEvidence e = Fresh();
    c.change(e);
    EXPECT_EQ(Valid(e, kNow), c.valid) << c.name;
  }
}

TEST(RuntimeEvidenceTest, TimesCompareAsInstantsWhateverTheirOffsets) {
  RuntimeEvidence e = Fresh();
  e.Checked = e.Checked.In(-3 * 3600);  // the bridge wrote its local time
  e.Expires = e.Expires.In(9 * 3600);
  EXPECT_TRUE(Valid(e, kNow));
  e.Expires = e.Checked.Add(31s).In(9 * 3600);
  EXPECT_FALSE(Valid(e, kNow));
}

}  // namespace
}  // namespace vantorra::operations
