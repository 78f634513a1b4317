// The JSON reader and the record binder. The first byte picks a record (or a free-form value);
// the rest is the document. For every input:
//   - the record reader (json::Read) and the tree binder (json::Parse + json::Bind) agree: the
//     same record, or the same code and detail, leniently and strictly;
//   - what decodes re-encodes to canonical bytes that decode (strictly) and encode to the same
//     bytes again: decode -> encode -> decode -> encode is a fixed point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contract/session.h"
#include "fuzz/fuzz_input.h"
#include "internal/operations/model.h"
#include "internal/operations/observation.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"

namespace {

namespace json = vantorra::platform::json;
namespace operations = vantorra::operations;
using vantorra::platform::Result;

template <class R>
void ReadersAgree(std::string_view doc, json::Mode mode) {
  Result<R> read = json::Read<R>(doc, {.mode = mode});
  Result<json::Value> tree = json::Parse(doc);
  R bound{};
  Result<void> bind =
      tree ? json::Bind(*tree, bound, mode) : Result<void>(std::unexpected(tree.error()));
  FUZZ_CHECK(read.has_value() == bind.has_value(), "json::Read and Parse+Bind disagree");
  if (read) {
    FUZZ_CHECK(*read == bound, "json::Read and Parse+Bind read different records");
  } else {
    FUZZ_CHECK(read.error().code() == bind.error().code(), "different codes");
    FUZZ_CHECK(read.error().detail() == bind.error().detail(), "different details");
  }
}

template <class R>
void RoundTrip(std::string_view doc) {
  ReadersAgree<R>(doc, json::Mode::kLenient);
  ReadersAgree<R>(doc, json::Mode::kStrict);
  Result<R> first = json::Read<R>(doc);
  if (!first) return;
  Result<std::string> encoded = json::Canonical(*first);
  if (!encoded) {
    // Only a time outside the years 0 to 9999 cannot be written.
    FUZZ_CHECK(encoded.error().code() == "time_out_of_range", "unexpected encoding error");
    return;
  }
  Result<R> second = json::Read<R>(*encoded, {.mode = json::Mode::kStrict});
  FUZZ_CHECK(second.has_value(), "canonical bytes do not decode");
  Result<std::string> again = json::Canonical(*second);
  FUZZ_CHECK(again.has_value() && *again == *encoded, "canonical bytes are not a fixed point");
  // The streamed and appended encodings are the same bytes.
  std::string streamed;
  Result<void> s =
      json::StreamCanonical(*second, [&](std::string_view piece) { streamed += piece; });
  FUZZ_CHECK(s.has_value() && streamed == *encoded, "streamed encoding differs");
}

void ValueRoundTrip(std::string_view doc) {
  Result<json::Value> first = json::Parse(doc);
  if (!first) return;
  std::string encoded;
  json::AppendValue(encoded, *first);
  Result<json::Value> second = json::Parse(encoded);
  FUZZ_CHECK(second.has_value(), "written value does not parse");
  std::string again;
  json::AppendValue(again, *second);
  FUZZ_CHECK(again == encoded, "written value is not a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorra::fuzz::FuzzInput in(data, size);
  const std::uint8_t pick = in.Byte();
  const std::string_view doc = in.Rest();
  switch (pick % 6) {
    case 0:
      RoundTrip<operations::Assignment>(doc);
      break;
    case 1:
      RoundTrip<operations::DataPage>(doc);
      break;
    case 2:
      RoundTrip<operations::Observation>(doc);
      break;
    case 3:
      RoundTrip<vantorra::contract::SessionDocument>(doc);
      break;
    case 4:
      RoundTrip<operations::RecordingEvent>(doc);
      break;
    default:
      ValueRoundTrip(doc);
      break;
  }
  return 0;
}
