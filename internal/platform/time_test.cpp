/*
 * Pins down how Time reads, writes, shifts and compares instants, with most cases set at an edge:
 * the canonical writing, the ends of the range, offsets of a day or more, and differences too long
 * for nanoseconds. Each test builds its own values, so the tests share no state and need no order.
 * Refusals are checked by their code through CodeOf, which gives an empty code for a result that
 * succeeded.
 */
#include "internal/platform/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace vantorra::platform {
namespace {

using namespace std::chrono_literals;

// A text that Parse accepts and the one writing Format must give for it. The two differ where the
// input has trailing fraction zeros or spells a zero offset in digits.
struct CanonicalCase {
  std::string input;
  std::string canonical;
};

// Years 2000 and 0000 are divisible by 400 and so have a 29 February; the next test refuses
// 1900-02-29. The last row lies before the epoch, where the fraction still counts forward:
// 23:59:59.9 is second -1 plus 900,000,000 ns.
TEST(TimeParse, ReadsValidTextAndWritesTheCanonicalForm) {
  const CanonicalCase cases[] = {
      {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00Z"},
      {"2026-03-01T12:00:00.500Z", "2026-03-01T12:00:00.5Z"},
      {"2026-03-01T12:00:00.000000000Z", "2026-03-01T12:00:00Z"},
      {"2026-03-01T12:00:00.123456789Z", "2026-03-01T12:00:00.123456789Z"},
      {"2026-03-01T12:00:00.000000001Z", "2026-03-01T12:00:00.000000001Z"},
      {"2026-03-01T12:00:00.120+00:00", "2026-03-01T12:00:00.12Z"},
      {"2026-03-01T12:00:00-00:00", "2026-03-01T12:00:00Z"},
      {"2026-03-01T09:00:00-03:00", "2026-03-01T09:00:00-03:00"},
      {"2026-03-01T23:59:59.5+05:45", "2026-03-01T23:59:59.5+05:45"},
      {"2026-03-01T00:00:00+23:59", "2026-03-01T00:00:00+23:59"},
      {"2026-03-01T00:00:00-23:59", "2026-03-01T00:00:00-23:59"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"0000-02-29T00:00:00Z", "0000-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.9Z"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since every row runs the same assertions.
    SCOPED_TRACE(c.input);
    Result<Time> t = Time::Parse(c.input);
    // ASSERT and not EXPECT, because t is dereferenced next; a failure here ends the whole test,
    // later rows included.
    ASSERT_TRUE(t) << t.error();
    Result<std::string> written = t->Format();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, c.canonical);
    // Reading the canonical form gives back exactly the same time, offset included.
    Result<Time> again = Time::Parse(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *t);
  }
}

// Field limits are tried one step too far: hour 24, minute 60, second 60 (so leap seconds are
// refused), months 0 and 13, offset hour 24 and offset minute 60. The other rows miss a part,
// change a separator, a letter's case or a field's width, or add text at either end.
TEST(TimeParse, RefusesEverythingButStrictRfc3339) {
  const std::string cases[] = {
      "",
      "2026-03-01",
      "2026-03-01T12:00:00",
      "2026-03-01T12:00Z",
      "2026-03-01 12:00:00Z",
      "2026-03-01t12:00:00Z",
      "2026-03-01T12:00:00z",
      " 2026-03-01T12:00:00Z",
      "2026-03-01T12:00:00Z ",
      "2026-03-01T12:00:00ZZ",
      "2026-03-01T12:00:00.Z",
      "2026-03-01T12:00:00.1234567890Z",
      "2026-03-01T12:00:00,5Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T12:60:00Z",
      "2026-03-01T12:00:60Z",
      "2026-00-01T12:00:00Z",
      "2026-13-01T12:00:00Z",
      "2026-03-00T12:00:00Z",
      "2026-04-31T12:00:00Z",
      "2026-02-29T12:00:00Z",
      "1900-02-29T12:00:00Z",
      "26-03-01T12:00:00Z",
      "+2026-03-01T12:00:00Z",
      "-001-03-01T12:00:00Z",
      "10000-03-01T12:00:00Z",
      "2026-3-01T12:00:00Z",
      "2026-03-01T1:00:00Z",
      "2026-03-01T12:00:00+0300",
      "2026-03-01T12:00:00+03",
      "2026-03-01T12:00:00+3:00",
      "2026-03-01T12:00:00+24:00",
      "2026-03-01T12:00:00+03:60",
      "2026-03-01T12:00:00+03:00:00",
      "2026-03-01T12:00:00.5+03:00Z",
      "2026-03-01T12:00:00.-5Z",
      "2026-03-01T12:00:0aZ",
      "2026/03/01T12:00:00Z",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(CodeOf(Time::Parse(c)), "time_invalid");
  }
  // A NUL byte inside the text is not a terminator.
  EXPECT_EQ(CodeOf(Time::Parse(std::string("2026-03-01T12:00:00Z\0", 21))), "time_invalid");
}

// 09:00 at -03:00 is 12:00 UTC, so both texts name one instant. Equal looks at seconds and nanos
// alone, while == also compares the offset; once UTC() has set the offset to 0, == holds as well.
TEST(TimeParse, KeepsTheOffsetAndTheInstant) {
  Result<Time> t = Time::Parse("2026-03-01T09:00:00.25-03:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->OffsetSeconds(), -3 * 3600);
  EXPECT_EQ(t->Nanos(), 250'000'000);
  Result<Time> utc = Time::Parse("2026-03-01T12:00:00.25Z");
  ASSERT_TRUE(utc);
  EXPECT_TRUE(t->Equal(*utc));
  EXPECT_NE(*t, *utc);  // same instant, different offset
  EXPECT_EQ(t->UTC(), *utc);
  // 20,513 days of 86,400 s, plus 43,200 s for noon.
  EXPECT_EQ(utc->UnixSeconds(), 1772366400);
}

// Unix second 0 is an ordinary instant in 1970, so code that asks whether a time is unset has to
// call IsZero and not compare the seconds with 0.
TEST(TimeFormat, TheZeroTimeIsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Format().value(), "0001-01-01T00:00:00Z");
  Result<Time> parsed = Time::Parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
  EXPECT_EQ(*parsed, zero);
  EXPECT_FALSE(Time::FromUnix(0).value().IsZero());
}

// Noon UTC stays on the same day at -03:00 but crosses midnight into 2 March at +13:00, so the
// date has to follow the offset and not just the hour.
TEST(TimeFormat, WritesCivilFieldsAtTheOwnOffset) {
  const Time t = Time::FromUnix(1772366400).value();  // 2026-03-01T12:00:00Z
  EXPECT_EQ(t.In(-3 * 3600).Format().value(), "2026-03-01T09:00:00-03:00");
  EXPECT_EQ(t.In(13 * 3600).Format().value(), "2026-03-02T01:00:00+13:00");
  EXPECT_EQ(t.In(5 * 3600 + 30 * 60).Format().value(), "2026-03-01T17:30:00+05:30");
  // The last nanosecond before the epoch: nanos count forward from second -1.
  EXPECT_EQ(Time::FromUnix(-1, 999'999'999).value().Format().value(),
            "1969-12-31T23:59:59.999999999Z");
}

// The local year is what counts: 23:00 UTC on the last day of 9999 is already year 10000 at
// +02:00, and 01:00 UTC on the first day of year 0 is year -1 at -02:00. In, Add and FromUnix
// still give a usable Time here, so a caller must expect Format to fail on a value that was built
// without error.
TEST(TimeFormat, RefusesYearsOutsideFourDigitsAndDayLongOffsets) {
  Result<Time> last = Time::Parse("9999-12-31T23:00:00Z");
  Result<Time> first = Time::Parse("0000-01-01T01:00:00Z");
  ASSERT_TRUE(last && first);
  EXPECT_EQ(CodeOf(last->In(2 * 3600).Format()), "time_out_of_range");
  EXPECT_EQ(CodeOf(first->In(-2 * 3600).Format()), "time_out_of_range");
  // 3,599 s east gives 23:59:59 local time, the last second that still has a four-digit year.
  EXPECT_TRUE(last->In(3600 - 1).Format());
  EXPECT_EQ(CodeOf(last->Add(1h).Format()), "time_out_of_range");
  EXPECT_EQ(CodeOf(first->Add(-2h).Format()), "time_out_of_range");
  EXPECT_EQ(CodeOf(Time::FromUnix(Time::kMaxUnixSeconds).value().Format()), "time_out_of_range");
  EXPECT_EQ(CodeOf(Time::FromUnix(Time::kMinUnixSeconds).value().Format()), "time_out_of_range");
  // A day-long offset is refused even near the epoch, where the year is no obstacle.
  EXPECT_EQ(CodeOf(Time::FromUnix(0, 0, 24 * 3600).value().Format()), "time_out_of_range");
  EXPECT_EQ(CodeOf(Time::FromUnix(0, 0, -24 * 3600).value().Format()), "time_out_of_range");
}

TEST(TimeFormat, WritesAnOffsetWithSecondsInWholeMinutes) {
  // Offsets from old zone rules can carry seconds; the writing keeps whole minutes only.
  const Time t = Time::FromUnix(0, 0, -(3 * 3600 + 6 * 60 + 28)).value();
  // The offset is -11,188 s, which leaves 86,400 - 11,188 = 75,212 s of 31 December, or 20:53:32.
  // The clock fields use the full offset but the suffix drops its 28 s, so reading this text back
  // gives an instant 28 s earlier than t.
  EXPECT_EQ(t.Format().value(), "1969-12-31T20:53:32-03:06");
  // An offset below one minute is not zero, so it is written "+00:00" and not "Z".
  EXPECT_EQ(Time::FromUnix(0, 0, 30).value().Format().value(), "1970-01-01T00:00:30+00:00");
}

// The carry rounds down, not towards zero, so nanos never ends up negative: -1 ns borrows a second
// and leaves 999,999,999, while -2,000,000,000 ns is exactly two seconds and leaves 0.
TEST(TimeFromUnix, NormalisesNanos) {
  Time t = Time::FromUnix(10, 2'500'000'000).value();
  EXPECT_EQ(t.UnixSeconds(), 12);
  EXPECT_EQ(t.Nanos(), 500'000'000);
  t = Time::FromUnix(10, -1).value();
  EXPECT_EQ(t.UnixSeconds(), 9);
  EXPECT_EQ(t.Nanos(), 999'999'999);
  t = Time::FromUnix(0, -2'000'000'000).value();
  EXPECT_EQ(t.UnixSeconds(), -2);
  EXPECT_EQ(t.Nanos(), 0);
}

// The range applies after the carry, so nanos can push an edge second out or bring one in:
// kMinUnixSeconds + 1 with -1 ns lands on the lowest second. Nanos of the opposite sign cannot
// rescue kMax or kMin, as they carry only about 9.2 billion seconds.
TEST(TimeFromUnix, RefusesInstantsBeyondTheRangeEvenAtTheSixtyFourBitLimits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t seconds, nanos;
    std::int64_t want_seconds;  // when accepted
    std::int32_t want_nanos;
    // Empty for a row that must be accepted; refused rows leave both wanted fields at 0, and these
    // are not compared.
    std::string code;
  };
  // The last two rows split the 64-bit limits. kMax ns is 9,223,372,036 s and 854,775,807 ns. kMin
  // ns is -9,223,372,036 s less 854,775,808 ns, so it rounds down to -9,223,372,037 s and leaves
  // 1,000,000,000 - 854,775,808 = 145,224,192 ns.
  const std::vector<Case> cases = {
      {Time::kMaxUnixSeconds, 999'999'999, Time::kMaxUnixSeconds, 999'999'999, ""},
      {Time::kMaxUnixSeconds, 1'000'000'000, 0, 0, "time_out_of_range"},
      {Time::kMaxUnixSeconds + 1, 0, 0, 0, "time_out_of_range"},
      {Time::kMinUnixSeconds, 0, Time::kMinUnixSeconds, 0, ""},
      {Time::kMinUnixSeconds, -1, 0, 0, "time_out_of_range"},
      {Time::kMinUnixSeconds + 1, -1, Time::kMinUnixSeconds, 999'999'999, ""},
      {kMax, 0, 0, 0, "time_out_of_range"},
      {kMax, kMin, 0, 0, "time_out_of_range"},
      {kMin, 0, 0, 0, "time_out_of_range"},
      {kMin, kMax, 0, 0, "time_out_of_range"},
      {0, kMin, -9'223'372'037, 145'224'192, ""},
      {0, kMax, 9'223'372'036, 854'775'807, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.nanos) + " ns");
    Result<Time> t = Time::FromUnix(c.seconds, c.nanos);
    EXPECT_EQ(CodeOf(t), c.code);
    // A refused result holds no time, so its fields must not be read.
    if (!t) continue;
    EXPECT_EQ(t->UnixSeconds(), c.want_seconds);
    EXPECT_EQ(t->Nanos(), c.want_nanos);
  }
}

// The year bound of 100 billion checks sign and size without spelling out the exact year. The
// other fields must stay within calendar ranges even when the year is negative.
TEST(TimeLocal, IsComputedAtEveryOffsetAtTheEndsOfTheRange) {
  constexpr std::int32_t kOffsets[] = {std::numeric_limits<std::int32_t>::min(), -1, 0, 1,
                                       std::numeric_limits<std::int32_t>::max()};
  for (std::int64_t seconds : {Time::kMinUnixSeconds, Time::kMaxUnixSeconds}) {
    for (std::int32_t offset : kOffsets) {
      SCOPED_TRACE(std::to_string(seconds) + " at " + std::to_string(offset));
      const Time t = Time::FromUnix(seconds, 999'999'999, offset).value();
      const Time::Civil c = t.Local();
      // Comparing two conditions lets one line serve both ends: the year is below the bound
      // exactly when seconds is negative.
      EXPECT_EQ(seconds < 0, c.year < -100'000'000'000);
      EXPECT_EQ(seconds > 0, c.year > 100'000'000'000);
      EXPECT_TRUE(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31);
      EXPECT_TRUE(c.hour >= 0 && c.hour < 24 && c.minute >= 0 && c.minute < 60);
      EXPECT_TRUE(c.second >= 0 && c.second < 60);
      EXPECT_EQ(CodeOf(t.Format()), "time_out_of_range");
    }
  }
  // One day before the epoch, at the extreme offsets, still reads as a calendar day.
  const Time::Civil east =
      Time::FromUnix(-86400, 0, std::numeric_limits<std::int32_t>::max()).value().Local();
  // 2^31 - 1 s is 24,855 days and 11,647 s, and 11,647 s is 03:14:07.
  EXPECT_EQ(east.year, 2038);  // 2^31 - 1 seconds after 1969-12-31: 2038-01-18T03:14:07
  EXPECT_EQ(east.month, 1);
  EXPECT_EQ(east.day, 18);
}

// The two ends carry offsets of +3600 and -3600, so == also proves that a pinned result keeps its
// offset.
TEST(TimeArithmetic, AddIsPinnedToTheRange) {
  const Time last = Time::FromUnix(Time::kMaxUnixSeconds, 999'999'999, 3600).value();
  const Time first = Time::FromUnix(Time::kMinUnixSeconds, 0, -3600).value();
  EXPECT_EQ(last.Add(1ns), last);
  EXPECT_EQ(last.Add(std::chrono::nanoseconds::max()), last);
  EXPECT_EQ(first.Add(-1ns), first);
  EXPECT_EQ(first.Add(std::chrono::nanoseconds::min()), first);
  EXPECT_EQ(last.Add(-1ns).Nanos(), 999'999'998);
  EXPECT_EQ(first.Add(1ns).Nanos(), 1);
  // The ends lie 2^63 seconds apart, which does not even fit a signed 64-bit count of seconds.
  EXPECT_EQ(last.Sub(first), std::chrono::nanoseconds::max());
}

// 23:30:15 at -01:00 is 00:30:15 UTC on the next day, and in a leap year that step goes from 29
// February to 1 March.
TEST(TimeLocal, GivesCivilFieldsAtTheOffset) {
  const Time t = Time::Parse("2024-02-29T23:30:15.000000007-01:00").value();
  const Time::Civil c = t.Local();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  EXPECT_EQ(c.hour, 23);
  EXPECT_EQ(c.minute, 30);
  EXPECT_EQ(c.second, 15);
  EXPECT_EQ(c.nanos, 7);
  const Time::Civil u = t.UTC().Local();
  EXPECT_EQ(u.month, 3);
  EXPECT_EQ(u.day, 1);
  EXPECT_EQ(u.hour, 0);
  const Time::Civil before =
      Time::FromUnix(-86400 * 365 - 1).value().Local();  // 1968-12-31T23:59:59
  // 1969 has 365 days, so -86400 * 365 is its first second; one second less must roll back every
  // field and not give a negative second.
  EXPECT_EQ(before.year, 1968);
  EXPECT_EQ(before.month, 12);
  EXPECT_EQ(before.day, 31);
  EXPECT_EQ(before.second, 59);
}

// 900,000,000 + 500,000,000 ns passes one second, so Add has to carry: .9 plus 1.5 s gives 2.4.
// Taking the 1500 ms off again must restore t exactly, offset included.
TEST(TimeArithmetic, AddAndSubAreInverse) {
  const Time t = Time::Parse("2026-03-01T12:00:00.9-03:00").value();
  const Time later = t.Add(1500ms);
  EXPECT_EQ(later.Format().value(), "2026-03-01T12:00:02.4-03:00");
  EXPECT_EQ(later.Sub(t), 1500ms);
  EXPECT_EQ(t.Sub(later), -1500ms);
  EXPECT_EQ(later.Add(-1500ms), t);
  EXPECT_EQ(t.Add(-1ns).Format().value(), "2026-03-01T12:00:00.899999999-03:00");
  EXPECT_TRUE(t.Before(later));
  EXPECT_TRUE(later.After(t));
  // After is strict: a time is not after itself.
  EXPECT_FALSE(t.After(t));
  EXPECT_TRUE(t.Equal(t.UTC()));
}

// The zero time lies 62,135,596,800 + 1,772,366,400 = 63,907,963,200 s before now, about seven
// times what nanoseconds can hold. A saturated result keeps its sign but no longer measures the
// distance, so adding it back does not return the other time.
TEST(TimeArithmetic, SubSaturatesBeyondTheNanosecondRange) {
  const Time now = Time::FromUnix(1772366400).value();
  EXPECT_EQ(now.Sub(Time{}), std::chrono::nanoseconds::max());
  EXPECT_EQ(Time{}.Sub(now), std::chrono::nanoseconds::min());
}

// A clock time point has no offset, so +02:00 is lost and only Equal can hold. The digits
// .123456789 survive where the clock ticks in nanoseconds.
TEST(TimeSystem, RoundTripsThroughTheSystemClock) {
  const Time t = Time::Parse("2026-03-01T12:00:00.123456789+02:00").value();
  const Time back = Time::FromSystem(t.ToSystem());
  EXPECT_TRUE(back.Equal(t));
  EXPECT_EQ(back.OffsetSeconds(), 0);
  const Time before_epoch = Time::FromUnix(-5, 250'000'000).value();
  // This value has offset 0 from the start, so == applies. It lies 4.75 s before the epoch and
  // must come back as second -5 with positive nanos.
  EXPECT_EQ(Time::FromSystem(before_epoch.ToSystem()), before_epoch);
  EXPECT_EQ(Time{}.ToSystem(), std::chrono::system_clock::time_point::min());
}

// Two clock readings enclose Now, so no tolerance is needed; this relies on the clock not being
// set back in between.
TEST(TimeNow, IsInUtcAndCloseToTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const Time now = Time::Now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(now.OffsetSeconds(), 0);
  EXPECT_LE(before, now.ToSystem());
  EXPECT_LE(now.ToSystem(), after);
}

}  // namespace
}  // namespace vantorra::platform
