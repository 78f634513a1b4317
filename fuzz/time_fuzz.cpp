// RFC 3339 times. For every input:
//   - a text that parses is written canonically, and the writing parses to the same time
//     (instant and offset) and is written to the same bytes;
//   - the canonical writing is never longer than the text read;
//   - instants built from raw numbers (any seconds, nanoseconds and whole-minute offset) that
//     can be written read back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/platform/time.h"

namespace {

using vantorra::platform::Result;
using vantorra::platform::Time;

void FromText(std::string_view text) {
  Result<Time> t = Time::Parse(text);
  if (!t) {
    FUZZ_CHECK(t.error().code() == "time_invalid", "unexpected parse error");
    return;
  }
  Result<std::string> written = t->Format();
  FUZZ_CHECK(written.has_value(), "a parsed time cannot be written");
  Result<Time> again = Time::Parse(*written);
  FUZZ_CHECK(again.has_value() && *again == *t, "the canonical writing reads differently");
  Result<std::string> twice = again->Format();
  FUZZ_CHECK(twice.has_value() && *twice == *written, "the canonical writing is not stable");
  FUZZ_CHECK(written->size() <= text.size(), "the canonical writing is longer than the text");
}

void FromNumbers(std::string_view raw) {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  std::int16_t minutes = 0;
  char bytes[sizeof seconds + sizeof nanos + sizeof minutes] = {};
  std::memcpy(bytes, raw.data(), raw.size() < sizeof bytes ? raw.size() : sizeof bytes);
  std::memcpy(&seconds, bytes, sizeof seconds);
  std::memcpy(&nanos, bytes + sizeof seconds, sizeof nanos);
  std::memcpy(&minutes, bytes + sizeof seconds + sizeof nanos, sizeof minutes);
  // Offsets are whole minutes within a day, as RFC 3339 writes them.
  const std::int32_t offset = (minutes % (24 * 60)) * 60;
  // Seconds near the range's end, and seconds around the years 0 to 9999, both.
  const std::int64_t near_era = seconds % (std::int64_t{400} * 366 * 86400 * 26);
  for (std::int64_t s : {seconds, near_era}) {
    Result<Time> t = Time::FromUnix(s, nanos, offset);
    if (!t) {
      FUZZ_CHECK(t.error().code() == "time_out_of_range", "unexpected FromUnix error");
      continue;
    }
    FUZZ_CHECK(t->Nanos() >= 0 && t->Nanos() < 1000000000, "nanoseconds not normalised");
    FUZZ_CHECK(t->UTC().Equal(*t), "UTC changed the instant");
    Result<std::string> written = t->Format();
    if (!written) {
      const std::int64_t year = t->Local().year;
      FUZZ_CHECK(year < 0 || year > 9999, "a time within the years 0 to 9999 cannot be written");
      continue;
    }
    Result<Time> again = Time::Parse(*written);
    FUZZ_CHECK(again.has_value() && *again == *t, "a written instant reads differently");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorra::fuzz::FuzzInput in(data, size);
  const std::uint8_t pick = in.Byte();
  const std::string_view rest = in.Rest();
  if (pick & 1) {
    FromNumbers(rest);
  } else {
    FromText(rest);
  }
  return 0;
}
