// The bridge's server-sent stream reader (line cutting, event assembly, screencast lines).
// The first bytes choose small limits and how the body is cut into chunks; the rest is the
// body. For every input:
//   - the events delivered and the error met do not depend on how the body was cut;
//   - no event carries more data than its limit, no line more bytes than the line limit;
//   - a screencast line's image is the one base64 text of its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/platform/channel.h"
#include "internal/platform/context.h"
#include "internal/platform/encoding.h"
#include "internal/runner/stream_lines.h"

namespace {

namespace runner = vantorra::runner;
using vantorra::platform::Channel;
using vantorra::platform::Context;
using vantorra::platform::Result;

struct Outcome {
  std::vector<runner::SessionEvent> events;
  std::vector<std::string> lines;
  std::string error;  // "" when the body ended normally
};

// Reads `body` cut into pieces whose sizes cycle through `cuts` (the whole body at once when
// `cuts` is empty), as the event stream's reader thread does.
Outcome Read(std::string_view body, std::string_view cuts, std::size_t max_line,
             std::size_t max_data) {
  const Context& ctx = Context::Background();
  Outcome out;
  Channel<runner::SessionEvent> channel(body.size() + 2);
  runner::LineSplitter splitter(max_line);
  runner::EventAssembler events(channel, max_data);
  const runner::LineFn on_line = [&](const Context& c, std::string_view line) {
    out.lines.emplace_back(line);
    return events.Line(c, line);
  };
  Result<void> r;
  std::size_t at = 0;
  for (std::size_t k = 0; r && at < body.size(); ++k) {
    std::size_t n =
        cuts.empty() ? body.size() : 1 + static_cast<unsigned char>(cuts[k % cuts.size()]) % 16;
    if (n > body.size() - at) n = body.size() - at;
    r = splitter.Feed(ctx, body.substr(at, n), on_line);
    at += n;
  }
  if (r) r = splitter.Finish(ctx, on_line);
  if (r) r = events.Dispatch(ctx);
  if (!r) out.error = r.error().code();
  channel.Close();
  for (Result<runner::SessionEvent> e = channel.Receive(ctx); e; e = channel.Receive(ctx)) {
    out.events.push_back(std::move(*e));
  }
  return out;
}

void Screencast(std::string_view line) {
  Result<std::optional<std::string>> image = runner::ScreencastLineImage(line);
  if (!image) {
    FUZZ_CHECK(line.starts_with("data: "), "a line that is not data was refused");
    FUZZ_CHECK(image.error().code() == "base64_invalid", "unexpected screencast error");
    return;
  }
  if (!*image) {
    FUZZ_CHECK(!line.starts_with("data: "), "a data line carried no image");
    return;
  }
  std::string_view sent = line.substr(6);
  const std::string_view space = " \t\n\r\v\f";
  sent.remove_prefix(std::min(sent.find_first_not_of(space), sent.size()));
  sent.remove_suffix(sent.size() - (sent.find_last_not_of(space) + 1));
  FUZZ_CHECK(vantorra::platform::Base64Encode(**image) == sent,
             "the image is not the line's base64");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorra::fuzz::FuzzInput in(data, size);
  const std::size_t max_line = 1 + in.Byte() % 64;
  const std::size_t max_data = in.Byte();
  const std::string_view cuts = in.Part();
  const std::string_view body = in.Rest();

  const Outcome whole = Read(body, {}, max_line, max_data);
  const Outcome cut =
      Read(body, cuts.empty() ? std::string_view("\x01") : cuts, max_line, max_data);
  FUZZ_CHECK(whole.error == cut.error, "the error depends on the chunks");
  FUZZ_CHECK(whole.lines == cut.lines, "the lines depend on the chunks");
  FUZZ_CHECK(whole.events == cut.events, "the events depend on the chunks");
  for (const std::string& line : whole.lines) {
    FUZZ_CHECK(line.size() <= max_line, "a line over the limit was delivered");
    FUZZ_CHECK(line.find('\n') == std::string::npos, "a line holds a line end");
    Screencast(line);
  }
  for (const runner::SessionEvent& e : whole.events) {
    FUZZ_CHECK(e.Data.size() <= max_data, "an event over the data limit was delivered");
    FUZZ_CHECK(!e.ID.empty() || !e.Event.empty(), "an event without an id or a name");
  }
  return 0;
}
