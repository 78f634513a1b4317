// The text layer of the bridge's server-sent streams, apart from the HTTP transport: a body cut
// into lines, the event stream's lines gathered into events, and a screencast line decoded into
// one image. BridgeClient::Events and BridgeClient::Screencast (streams.cpp) drive them from
// their reader threads; each object belongs to one reader and is not shared.
//
//   LineSplitter lines(kMaxEventLineBytes);
//   EventAssembler events(channel, kMaxEventLineBytes);
//   lines.Feed(ctx, chunk, [&](const Context& c, std::string_view l) { return events.Line(c, l);
//   });
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/channel.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/runner/bridge_client.h"

namespace vantorra::runner {

using LineFn = std::function<Result<void>(const Context& ctx, std::string_view line)>;

// Cuts a byte stream into lines ending in "\n" or "\r\n" (the line end is not part of the
// line), refusing lines longer than a limit. How the stream is cut into chunks never changes
// the lines delivered or the error met.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  // Passes each complete line to `on_line`; stops at its first error. "stream_line_too_long"
  // as soon as a line is known to be over the limit.
  Result<void> Feed(const Context& ctx, std::string_view chunk, const LineFn& on_line);

  // At the normal end of the body: the last line, when it had no line end.
  Result<void> Finish(const Context& ctx, const LineFn& on_line);

 private:
  Result<void> Deliver(const Context& ctx, std::string_view line, const LineFn& on_line) const;

  const std::size_t max_line_;
  std::string buffer_;       // bytes after the last complete line
  std::size_t scanned_ = 0;  // buffer_ holds no '\n' before this offset
};

// The pending server-sent event: "id: ", "event: " and "data: " lines gather into it; an
// empty line dispatches it when it has an id or an event name, else leaves it as it is. Its
// data may gather at most `max_data` bytes, however many lines bring them:
// "stream_event_too_large" as soon as a data line would take it beyond.
class EventAssembler {
 public:
  EventAssembler(platform::Channel<SessionEvent>& out, std::size_t max_data)
      : out_(out), max_data_(max_data) {}

  Result<void> Line(const Context& ctx, std::string_view line);

  // Sends the pending event if it has an id or an event name; when `ctx` has ended the event is
  // dropped and the context's error returned.
  Result<void> Dispatch(const Context& ctx);

 private:
  platform::Channel<SessionEvent>& out_;
  const std::size_t max_data_;
  SessionEvent pending_;
};

// The image of one screencast line: nullopt for a line that is not a "data: " line (it carries
// nothing), else the base64 after "data: " with surrounding ASCII white space removed, decoded.
// Code: "base64_invalid".
Result<std::optional<std::string>> ScreencastLineImage(std::string_view line);

}  // namespace vantorra::runner
