#include "internal/platform/time.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vantorra::platform {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Floor division by a positive divisor, and the matching remainder in [0, b); neither
// overflows for any `a`.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b < 0) --q;
  return q;
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

static_assert(FloorDiv(std::numeric_limits<std::int64_t>::min(), kNanosPerSecond) == -9223372037);
static_assert(FloorMod(std::numeric_limits<std::int64_t>::min(), kNanosPerSecond) == 145224192);
static_assert(FloorDiv(-1, kSecondsPerDay) == -1 && FloorMod(-1, kSecondsPerDay) == 86399);

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;                                    // [0, 399]
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + doe - 719468;
}

struct Date {
  std::int64_t year;
  int month, day;
};

// The inverse of DaysFromCivil (H. Hinnant's civil_from_days).
constexpr Date CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);                    // [1, 31]
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);                       // [1, 12]
  return Date{yoe + era * 400 + (m <= 2), m, d};
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1, 1, 1) * kSecondsPerDay == Time::kZeroUnixSeconds);

constexpr bool IsLeapYear(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr int DaysInMonth(std::int64_t y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` decimal digits at `pos`, advancing it; false when any is missing.
bool ReadDigits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  if (s.size() - pos < n) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

void AppendDigits(std::string& out, std::int64_t v, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

Time Time::Make(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds) {
  Time t;
  t.seconds_ = seconds;
  t.nanos_ = nanos;
  t.offset_ = offset_seconds;
  return t;
}

Result<Time> Time::FromUnix(std::int64_t seconds, std::int64_t nanos, std::int32_t offset_seconds) {
  // The carry is at most about 9.2e9 either way, far inside the margin the range leaves.
  const std::int64_t carry = FloorDiv(nanos, kNanosPerSecond);
  if (seconds < kMinUnixSeconds - carry || seconds > kMaxUnixSeconds - carry) {
    return Fail("time_out_of_range", "instant beyond the range of Time");
  }
  return Make(seconds + carry, static_cast<std::int32_t>(FloorMod(nanos, kNanosPerSecond)),
              offset_seconds);
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  // The clock spans at most the 64-bit nanoseconds (about 292 years), well inside the range.
  const auto since_epoch = tp.time_since_epoch();
  const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole);
  return Make(whole.count(), static_cast<std::int32_t>(rest.count()), 0);
}

Time Time::Now() {
  return FromSystem(std::chrono::system_clock::now());
}

Time Time::In(std::int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Add(std::chrono::nanoseconds d) const {
  const std::int64_t ns = d.count();
  // Both terms are bounded far inside int64: seconds by the range plus about 9.2e9, nanos by
  // (-1e9, 2e9).
  const std::int64_t seconds = seconds_ + FloorDiv(ns, kNanosPerSecond);
  const std::int64_t nanos = std::int64_t{nanos_} + FloorMod(ns, kNanosPerSecond);
  Result<Time> t = FromUnix(seconds, nanos, offset_);
  if (t) return *t;
  return seconds < 0
             ? Make(kMinUnixSeconds, 0, offset_)
             : Make(kMaxUnixSeconds, static_cast<std::int32_t>(kNanosPerSecond - 1), offset_);
}

std::chrono::nanoseconds Time::Sub(const Time& other) const {
  const __int128 diff = (static_cast<__int128>(seconds_) - other.seconds_) * kNanosPerSecond +
                        (nanos_ - other.nanos_);
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<std::int64_t>::min();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::clamp(diff, kMin, kMax)));
}

std::chrono::system_clock::time_point Time::ToSystem() const {
  using Duration = std::chrono::system_clock::duration;
  using TimePoint = std::chrono::system_clock::time_point;
  // The whole seconds that both the clock's duration and nanoseconds can hold.
  const std::int64_t max_seconds =
      std::min<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count(),
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max())
              .count()) -
      1;
  if (seconds_ > max_seconds) return TimePoint::max();
  if (seconds_ < -max_seconds) return TimePoint::min();
  const auto exact = std::chrono::seconds(seconds_) + std::chrono::nanoseconds(nanos_);
  return TimePoint(std::chrono::floor<Duration>(exact));
}

Time::Civil Time::Local() const {
  const std::int64_t local = seconds_ + offset_;  // within int64: see kMaxUnixSeconds
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t secs = FloorMod(local, kSecondsPerDay);
  const Date date = CivilFromDays(days);
  return Civil{
      .year = date.year,
      .month = date.month,
      .day = date.day,
      .hour = static_cast<int>(secs / 3600),
      .minute = static_cast<int>(secs / 60 % 60),
      .second = static_cast<int>(secs % 60),
      .nanos = nanos_,
  };
}

Result<Time> Time::Parse(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
      !ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, minute) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, second)) {
    return Fail("time_invalid", "not YYYY-MM-DDTHH:MM:SS");
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return Fail("time_invalid", "date or clock field out of range");
  }

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > 9) return Fail("time_invalid", "more than nine fraction digits");
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return Fail("time_invalid", "fraction without digits");
    for (int i = digits; i < 9; ++i)
      nanos *= 10;
  }

  std::int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    int offset_hours, offset_minutes;
    if (!ReadDigits(text, pos, 2, offset_hours) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, offset_minutes)) {
      return Fail("time_invalid", "offset is not hh:mm");
    }
    if (offset_hours > 23 || offset_minutes > 59) {
      return Fail("time_invalid", "offset out of range");
    }
    offset = (offset_hours * 60 + offset_minutes) * 60;
    if (negative) offset = -offset;
  } else {
    return Fail("time_invalid", "missing Z or offset");
  }
  if (pos != text.size()) return Fail("time_invalid", "trailing bytes");

  const std::int64_t local =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Make(local - offset, static_cast<std::int32_t>(nanos), offset);
}

Result<std::string> Time::Format() const {
  const Civil c = Local();
  if (c.year < 0 || c.year > 9999) return Fail("time_out_of_range", "year outside 0 to 9999");
  // The offset is written in whole minutes, truncated toward zero.
  std::int64_t zone_minutes = offset_ / 60;
  if (offset_ != 0 && std::abs(zone_minutes) >= 24 * 60) {
    return Fail("time_out_of_range", "offset of 24 hours or more");
  }

  std::string out;
  out.reserve(35);
  AppendDigits(out, c.year, 4);
  out.push_back('-');
  AppendDigits(out, c.month, 2);
  out.push_back('-');
  AppendDigits(out, c.day, 2);
  out.push_back('T');
  AppendDigits(out, c.hour, 2);
  out.push_back(':');
  AppendDigits(out, c.minute, 2);
  out.push_back(':');
  AppendDigits(out, c.second, 2);
  if (c.nanos != 0) {
    std::int64_t fraction = c.nanos;
    int width = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    out.push_back('.');
    AppendDigits(out, fraction, width);
  }
  if (offset_ == 0) {
    out.push_back('Z');
  } else {
    if (zone_minutes < 0) {
      out.push_back('-');
      zone_minutes = -zone_minutes;
    } else {
      out.push_back('+');
    }
    AppendDigits(out, zone_minutes / 60, 2);
    out.push_back(':');
    AppendDigits(out, zone_minutes % 60, 2);
  }
  return out;
}

}  // namespace vantorra::platform
