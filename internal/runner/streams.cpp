// The bridge session's two server-sent streams. Each runs on a reader thread owned by the
// Stream handle it returns: the thread sends items on the handle's channels, puts at most one
// error, closes both channels and ends; the handle cancels and joins it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/platform/encoding.h"
#include "internal/platform/thread.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/paths.h"

namespace vantorra::runner {
namespace {

using platform::Channel;
using platform::Fail;
using platform::HttpClientHeaders;
using platform::HttpClientOptions;
using platform::HttpClientRequest;

using LineFn = std::function<Result<void>(const Context& ctx, std::string_view line)>;
using EndFn = std::function<Result<void>(const Context& ctx)>;

// How long after the HTTP client's limit a reader blocked on a full channel gives up.
constexpr platform::Clock::duration kStreamLimitGrace = std::chrono::seconds(1);

// Cuts a byte stream into lines ending in "\n" or "\r\n" (the line end is not part of the
// line), refusing lines longer than a limit.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  // Passes each complete line to `on_line`; stops at its first error. "stream_line_too_long"
  // as soon as a line is known to be over the limit.
  Result<void> Feed(const Context& ctx, std::string_view chunk, const LineFn& on_line) {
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

  // At the normal end of the body: the last line, when it had no line end.
  Result<void> Finish(const Context& ctx, const LineFn& on_line) {
    if (buffer_.empty()) return {};
    std::string rest = std::move(buffer_);
    buffer_.clear();
    scanned_ = 0;
    return Deliver(ctx, rest, on_line);
  }

 private:
  Result<void> Deliver(const Context& ctx, std::string_view line, const LineFn& on_line) const {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > max_line_) return TooLong();
    return on_line(ctx, line);
  }
  static Result<void> TooLong() { return Fail("stream_line_too_long"); }

  const std::size_t max_line_;
  std::string buffer_;       // bytes after the last complete line
  std::size_t scanned_ = 0;  // buffer_ holds no '\n' before this offset
};

bool IsContextCode(const Error& e) {
  return e == platform::kContextCanceled || e == platform::kContextDeadlineExceeded;
}

// Runs one stream request on the reader thread until the body ends, a line handler fails, the
// stream's time limit passes or `reader_ctx` ends; then puts the error that ended it (if any)
// on `errors`. `reader_ctx` is the caller's Context joined with the handle's cancellation.
void ReadStream(const Context& reader_ctx, const HttpClientRequest& request,
                const HttpClientOptions& options, std::size_t max_line, const LineFn& on_line,
                const EndFn& on_end, Channel<Error>& errors) {
  // The HTTP client's limit cuts the stream; this Context also bounds the reader while it
  // waits for room in a channel, which the HTTP client's limit cannot interrupt. It ends a
  // little after that limit, so that an idle stream always ends with the HTTP client's
  // "http_timeout" and what was pending can still be delivered.
  platform::WithCancelResult limited =
      options.timeout > platform::Clock::duration::zero()
          ? platform::WithTimeout(reader_ctx, options.timeout + kStreamLimitGrace)
          : platform::WithCancel(reader_ctx);
  const Context& ctx = limited.ctx;
  LineSplitter lines(max_line);
  std::optional<Error> failure;
  int status = 0;

  auto on_headers = [&](int s, const HttpClientHeaders&) {
    status = s;
    return s >= 200 && s <= 299;
  };
  // A line that was refused (too long, too much data for its event, not decodable) leaves the
  // pending event incomplete: it is dropped, never delivered cut short.
  bool refused = false;
  auto on_data = [&](std::string_view chunk) {
    if (Result<void> r = lines.Feed(ctx, chunk, on_line); !r) {
      failure = std::move(r.error());
      refused = true;
      return false;
    }
    return true;
  };
  Result<int> done = platform::HttpStream(ctx, request, options, on_headers, on_data);
  const bool accepted = status >= 200 && status <= 299;
  if (!failure) {
    if (!done) {
      failure = std::move(done.error());
    } else if (!accepted) {
      failure = Error::Status(status, "");
    } else if (Result<void> r = lines.Finish(ctx, on_line); !r) {
      failure = std::move(r.error());
      refused = true;
    }
  }
  // The lines read before the end were whole: what they started is still delivered.
  if (accepted && !refused && !ctx.Done()) {
    if (Result<void> r = on_end(ctx); !r && !failure) failure = std::move(r.error());
  }
  if (failure && IsContextCode(*failure)) {
    // Either the caller ended the stream, or only the stream's own limit passed.
    Result<void> alive = reader_ctx.Err();
    failure = alive ? Error("http_timeout") : alive.error();
  }
  if (failure) (void)errors.TrySend(std::move(*failure));
  limited.cancel();
}

// The pending server-sent event: "id: ", "event: " and "data: " lines gather into it; an
// empty line dispatches it when it has an id or an event name, else leaves it as it is. Its
// data may gather at most `max_data` bytes, however many lines bring them:
// "stream_event_too_large" as soon as a data line would take it beyond.
class EventAssembler {
 public:
  EventAssembler(Channel<SessionEvent>& out, std::size_t max_data)
      : out_(out), max_data_(max_data) {}

  Result<void> Line(const Context& ctx, std::string_view line) {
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

  // Sends the pending event if it has an id or an event name; when `ctx` has ended the event is
  // dropped and the context's error returned.
  Result<void> Dispatch(const Context& ctx) {
    if (pending_.ID.empty() && pending_.Event.empty()) return {};
    SessionEvent event = std::exchange(pending_, SessionEvent{});
    return out_.Send(ctx, std::move(event));
  }

 private:
  Channel<SessionEvent>& out_;
  const std::size_t max_data_;
  SessionEvent pending_;
};

std::string_view TrimSpace(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

HttpClientRequest StreamRequest(const Credentials& credentials, std::string path) {
  return HttpClientRequest{
      .method = "GET",
      .url = credentials.Base + path,
      .headers = {{"Authorization", "Bearer " + credentials.Token}},
  };
}

}  // namespace

EventStream BridgeClient::Events(const Context& ctx, std::string_view session_id,
                                 std::string_view last_event_id) const {
  HttpClientRequest request = StreamRequest(transport_.Current(), EventsPath(session_id));
  if (!last_event_id.empty()) request.headers.emplace_back("Last-Event-ID", last_event_id);

  EventStream stream;
  stream.channels_ = std::make_unique<EventStream::Channels>(kEventChannelCapacity);
  platform::WithCancelResult reader = platform::WithCancel(ctx);
  stream.cancel_ = reader.cancel;
  Result<std::thread> started =
      platform::StartThread([reader_ctx = reader.ctx, request = std::move(request),
                             options = transport_.HTTP, channels = stream.channels_.get()] {
        EventAssembler events(channels->items, kMaxEventLineBytes);
        ReadStream(
            reader_ctx, request, options, kMaxEventLineBytes,
            [&](const Context& c, std::string_view line) { return events.Line(c, line); },
            [&](const Context& c) { return events.Dispatch(c); }, channels->errors);
        channels->items.Close();
        channels->errors.Close();
      });
  stream.adopt(std::move(started));
  return stream;
}

ScreencastStream BridgeClient::Screencast(const Context& ctx, std::string_view session_id) const {
  HttpClientRequest request = StreamRequest(transport_.Current(), ScreencastPath(session_id));

  ScreencastStream stream;
  stream.channels_ = std::make_unique<ScreencastStream::Channels>(kFrameChannelCapacity);
  platform::WithCancelResult reader = platform::WithCancel(ctx);
  stream.cancel_ = reader.cancel;
  Result<std::thread> started =
      platform::StartThread([reader_ctx = reader.ctx, request = std::move(request),
                             options = transport_.HTTP, channels = stream.channels_.get()] {
        ReadStream(
            reader_ctx, request, options, kMaxFrameLineBytes,
            [&](const Context& c, std::string_view line) -> Result<void> {
              if (!line.starts_with("data: ")) return {};
              Result<std::string> image = platform::Base64Decode(TrimSpace(line.substr(6)));
              if (!image) return Fail(std::move(image.error()));
              return channels->items.Send(c, ScreencastFrame{.Data = std::move(*image)});
            },
            [](const Context&) -> Result<void> { return {}; }, channels->errors);
        channels->items.Close();
        channels->errors.Close();
      });
  stream.adopt(std::move(started));
  return stream;
}

}  // namespace vantorra::runner
