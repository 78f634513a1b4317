#include "internal/operations/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/operations/model.h"
#include "internal/platform/time.h"

namespace vantorra::operations {
namespace {

using platform::CodeOf;
using platform::Result;
using platform::Time;

TEST(HashTest, IsLowerCaseHexSha256OfTheBytes) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string_view("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hash(c.text), c.want) << c.text;
}

TEST(DigestTest, IsTheHashOfTheCanonicalEncoding) {
  Spend spend{.Currency = "BRL", .Amount = 1999, .Units = 3};
  Result<std::string> d = digest(spend);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, Hash(R"({"currency":"BRL","amount_minor":1999,"units":3})"));
  EXPECT_EQ(*d, "017912f0ef7f33642a18ebf3b3d796d2ded1d20b9a8746c84381d9b8cef1cfb2");
}

TEST(DigestTest, ChangesWithAnyMember) {
  Record a{.ID = "order-1", .Status = "paid"};
  Record b{.ID = "order-1", .Status = "shipped"};
  ASSERT_TRUE(digest(a) && digest(b));
  EXPECT_NE(*digest(a), *digest(b));
}

TEST(DigestTest, FailsInsteadOfHashingAnUnwritableRecord) {
  const Time kYear10000 = Time::FromUnix(253402300800).value();
  const Time kBeforeYear0 = Time::FromUnix(-62167219201).value();  // -0001-12-31T23:59:59Z
  EXPECT_EQ(CodeOf(digest(SessionClose{.Confirmed = kYear10000})), "time_out_of_range");
  EXPECT_EQ(CodeOf(digest(SessionClose{.Confirmed = kBeforeYear0})), "time_out_of_range");
  // Nested deep inside an assignment as well.
  Assignment a;
  a.Task.Steps.push_back(Receipt{.At = kYear10000});
  EXPECT_EQ(CodeOf(digest(a)), "time_out_of_range");
  // The first writable instant still digests.
  EXPECT_TRUE(digest(SessionClose{.Confirmed = Time::FromUnix(-62167219200).value()}));
}

}  // namespace
}  // namespace vantorra::operations
