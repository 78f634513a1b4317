// Time is an instant with the UTC offset it was read or made with, to the nanosecond.
//
//   Result<Time> t = Time::Parse("2026-03-01T12:00:00.5-03:00");
//   t->Format()           // "2026-03-01T12:00:00.5-03:00" (the canonical writing)
//   Time{}.IsZero()       // the zero time is 0001-01-01T00:00:00Z, not 1970
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::platform {

// The instants a Time holds: Unix seconds from kMinUnixSeconds to kMaxUnixSeconds (about 146
// billion years either way), so that the local time at any offset is computed without
// overflow. Parse, FromSystem and Now always lie within; FromUnix refuses what lies outside.
class Time {
 public:
  // Seconds from 1970-01-01T00:00:00Z to the zero time, 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;
  static constexpr std::int64_t kMaxUnixSeconds = std::int64_t{1} << 62;
  static constexpr std::int64_t kMinUnixSeconds = -kMaxUnixSeconds;

  Time() = default;

  // `nanos` is normalised into [0, 1e9) (any value: whole seconds carry into `seconds`);
  // `offset_seconds` is east of UTC. Returns "time_out_of_range" when the instant lies outside
  // kMinUnixSeconds to kMaxUnixSeconds.
  static Result<Time> FromUnix(std::int64_t seconds, std::int64_t nanos = 0,
                               std::int32_t offset_seconds = 0);
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  // The current instant, in UTC.
  static Time Now();

  // Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS", 1 to 9 optional fraction digits after ".",
  // then "Z" or "+hh:mm"/"-hh:mm"; upper-case T and Z only. Returns "time_invalid".
  static Result<Time> Parse(std::string_view text);

  // The canonical writing: fraction with trailing zeros removed (none when zero), "Z" for a
  // zero offset, else "+hh:mm" (whole minutes, any seconds of the offset dropped). Returns
  // "time_out_of_range" when the local year is outside 0 to 9999 or the offset is 24 h or more.
  Result<std::string> Format() const;

  bool IsZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }
  std::int64_t UnixSeconds() const { return seconds_; }
  std::int32_t Nanos() const { return nanos_; }
  std::int32_t OffsetSeconds() const { return offset_; }

  // The same instant at another offset.
  Time UTC() const { return In(0); }
  Time In(std::int32_t offset_seconds) const;
  // Pinned to the first or last instant a Time holds.
  Time Add(std::chrono::nanoseconds d) const;
  // this - other, pinned to the nanoseconds range (about 292 years either way).
  std::chrono::nanoseconds Sub(const Time& other) const;
  // Pinned to the clock's min()/max() outside its range (the zero time gives min()).
  std::chrono::system_clock::time_point ToSystem() const;

  // Civil fields at this time's own offset (any year; Format refuses those outside 0 to 9999).
  struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
    std::int32_t nanos;
  };
  Civil Local() const;

  // Same instant, whatever the offsets.
  bool Equal(const Time& o) const { return seconds_ == o.seconds_ && nanos_ == o.nanos_; }
  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }

  // Exact equality: same instant and same offset (so that a round trip keeps its bytes).
  friend bool operator==(const Time&, const Time&) = default;

 private:
  // The instant of `seconds` (within the range) and `nanos` in [0, 1e9).
  static Time Make(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds);

  int Compare(const Time& o) const {
    if (seconds_ != o.seconds_) return seconds_ < o.seconds_ ? -1 : 1;
    if (nanos_ != o.nanos_) return nanos_ < o.nanos_ ? -1 : 1;
    return 0;
  }

  std::int64_t seconds_ = kZeroUnixSeconds;  // since 1970-01-01T00:00:00Z
  std::int32_t nanos_ = 0;                   // [0, 1e9)
  std::int32_t offset_ = 0;                  // seconds east of UTC
};

}  // namespace vantorra::platform
