#include "internal/runner/stream_lines.h"

#include <utility>

#include "internal/platform/ascii.h"
#include "internal/platform/encoding.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

Result<void> TooLong() {
  return Fail("stream_line_too_long");
}

}  // namespace

Result<void> LineSplitter::Feed(const Context& ctx, std::string_view chunk, const LineFn& on_line) {
  buffer_.append(chunk);
  std::size_t start = 0;
  for (std::size_t end; (end = buffer_.find('\n', scanned_)) != std::string::npos;) {
    std::string_view line(buffer_.data() + start, end - start);
    start = end + 1;
    scanned_ = start;
    if (Result<void> r = Deliver(ctx, line, on_line); !r) return r;
  }
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  // One byte more than the limit may still be the '\r' of a "\r\n" line end.
  if (buffer_.size() > max_line_ + 1) return TooLong();
  return {};
}

Result<void> LineSplitter::Finish(const Context& ctx, const LineFn& on_line) {
  if (buffer_.empty()) return {};
  std::string rest = std::move(buffer_);
  buffer_.clear();
  scanned_ = 0;
  return Deliver(ctx, rest, on_line);
}

Result<void> LineSplitter::Deliver(const Context& ctx, std::string_view line,
                                   const LineFn& on_line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > max_line_) return TooLong();
  return on_line(ctx, line);
}

Result<void> EventAssembler::Line(const Context& ctx, std::string_view line) {
  if (line.empty()) return Dispatch(ctx);
  if (line.starts_with("id: ")) {
    pending_.ID = line.substr(4);
  } else if (line.starts_with("event: ")) {
    pending_.Event = line.substr(7);
  } else if (line.starts_with("data: ")) {
    std::string_view data = line.substr(6);
    if (data.size() > max_data_ - pending_.Data.size()) return Fail("stream_event_too_large");
    pending_.Data += data;
  }
  return {};
}

Result<void> EventAssembler::Dispatch(const Context& ctx) {
  if (pending_.ID.empty() && pending_.Event.empty()) return {};
  SessionEvent event = std::exchange(pending_, SessionEvent{});
  return out_.Send(ctx, std::move(event));
}

Result<std::optional<std::string>> ScreencastLineImage(std::string_view line) {
  if (!line.starts_with("data: ")) return std::optional<std::string>();
  Result<std::string> image = platform::Base64Decode(platform::TrimAsciiSpace(line.substr(6)));
  if (!image) return Fail(std::move(image.error()));
  return std::optional<std::string>(std::move(*image));
}

}  // namespace vantorra::runner
