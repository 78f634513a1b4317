#include "contract/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/platform/crypto.h"

namespace vantorra::contract {
namespace {

using platform::CodeOf;

Boundary Passing() {
  return Boundary{.EgressRequired = true,
                  .ExpectedIP = platform::Sha256Hex("203.0.113.10"),
                  .LoginAuthorized = false,
                  .Profile = "profile-1",
                  .Node = platform::Sha256Hex("node"),
                  .Proxy = true,
                  .Policy = BrowserPolicy{.Version = "policy.v1",
                                          .AllowedHosts = {"seller-br.example.com"},
                                          .BlockedFragments = {"/logout", "", "Account/Security"}}};
}

TEST(BoundaryCheckTest, AcceptsOnlyCanonicalAllowedAddressesWithoutBlockedFragments) {
  struct Case {
    std::string address;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://seller-br.example.com/order?tab=all#top", true},
      {"https://seller-br.example.com", true},
      {"https://seller-br.example.com/a%zz", true},
      {"https://seller-br.example.com:443/order", false},
      {"https://Seller-br.example.com/order", false},
      {"http://seller-br.example.com/order", false},
      {"HTTPS://seller-br.example.com/order", true},
      {"https://user@seller-br.example.com/order", false},
      {"https://seller-br.example.com./order", false},
      {"https://example.com/order", false},
      {"https://x.seller-br.example.com/order", false},
      {"about:blank", false},
      {"not a url", false},
      {"https://seller-br.example.com/logout", false},
      {"https://seller-br.example.com/LogOut?next=/", false},
      {"https://seller-br.example.com/log%6Fut", false},
      {"https://seller-br.example.com/LOG%6fUT", false},
      {"https://seller-br.example.com/x?to=%2Flogout", false},
      {"https://seller-br.example.com/account/security", false},
      {"https://seller-br.example.com/ACCOUNT%2FSECURITY", false},
      {"https://seller-br.example.com/account/settings", true},
  };
  const Boundary b = Passing();
  for (const Case& c : cases) {
    EXPECT_EQ(b.Check(c.address).has_value(), c.allowed) << c.address;
    if (!c.allowed) {
      EXPECT_EQ(CodeOf(b.Check(c.address)), "policy_denied") << c.address;
    }
  }
}

TEST(BoundaryCheckTest, RefusesEveryAddressUnderAnIncompleteBoundary) {
  struct Case {
    std::string name;
    std::function<void(Boundary&)> change;
  };
  const std::vector<Case> cases = {
      {"egress not required", [](Boundary& b) { b.EgressRequired = false; }},
      {"expected address of 63 characters", [](Boundary& b) { b.ExpectedIP.pop_back(); }},
      {"no profile", [](Boundary& b) { b.Profile.clear(); }},
      {"no node", [](Boundary& b) { b.Node.clear(); }},
      {"no proxy", [](Boundary& b) { b.Proxy = false; }},
      {"no policy version", [](Boundary& b) { b.Policy.Version.clear(); }},
      {"no allowed hosts", [](Boundary& b) { b.Policy.AllowedHosts.clear(); }},
  };
  const std::string address = "https://seller-br.example.com/order";
  ASSERT_TRUE(Passing().Check(address));
  for (const Case& c : cases) {
    Boundary b = Passing();
    c.change(b);
    EXPECT_EQ(CodeOf(b.Check(address)), "policy_denied") << c.name;
  }
  Boundary login = Passing();
  login.LoginAuthorized = true;
  EXPECT_TRUE(login.Check(address)) << "login_authorized is not part of the check";
}

}  // namespace
}  // namespace vantorra::contract
