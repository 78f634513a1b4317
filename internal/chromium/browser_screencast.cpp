// The screencast of the active tab: frames forwarded from the event thread to the reader.
#include <algorithm>
#include <memory>
#include <utility>

#include "internal/chromium/browser.h"
#include "internal/chromium/browser_internal.h"
#include "internal/platform/encoding.h"

namespace vantorra::chromium {

using detail::Obj;
using detail::TextOf;
using platform::Fail;

void Browser::forwardFrame(const Event& event) {
  if (const json::Value* ack = event.params.Find("sessionId")) {
    (void)connection_->Post("Page.screencastFrameAck", Obj({{"sessionId", *ack}}), event.session);
  }
  Result<std::string> data = platform::Base64Decode(TextOf(event.params, "data"));
  if (!data) return;
  std::lock_guard lock(cast_mu_);
  if (!cast_frames_ || event.session != cast_session_) return;
  (void)cast_frames_->TrySend(ScreencastFrame{.data = std::move(*data), .format = cast_format_});
}

Result<std::unique_ptr<Screencast>> Browser::StartScreencast(const Context& ctx,
                                                             ScreencastOptions options) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  auto frames = std::make_shared<platform::Channel<ScreencastFrame>>(options.buffered_frames);
  {
    std::lock_guard lock(cast_mu_);
    if (!cast_session_.empty()) return Fail(std::string(kScreencastBusy));
    cast_session_ = *session;
    cast_frames_ = frames;
    cast_format_ = options.format;
  }
  json::Object params{{"format", json::Value(options.format)},
                      {"everyNthFrame", json::Value(std::max(1, options.every_nth_frame))}};
  if (options.format == "jpeg") params.emplace_back("quality", json::Value(options.quality));
  if (options.max_width > 0) params.emplace_back("maxWidth", json::Value(options.max_width));
  if (options.max_height > 0) params.emplace_back("maxHeight", json::Value(options.max_height));
  if (auto r = connection_->Call(ctx, "Page.startScreencast", Obj(std::move(params)), *session);
      !r) {
    std::lock_guard lock(cast_mu_);
    cast_session_.clear();
    cast_frames_.reset();
    return Fail(r.error());
  }
  // A page that does not change is not painted again, so no frame would come until it does:
  // the first frame is the page as it is now, at its own size.
  json::Object shot{{"format", json::Value(options.format)}};
  if (options.format == "jpeg") shot.emplace_back("quality", json::Value(options.quality));
  if (Result<json::Value> now =
          connection_->Call(ctx, "Page.captureScreenshot", Obj(std::move(shot)), *session)) {
    if (Result<std::string> data = platform::Base64Decode(TextOf(*now, "data"))) {
      (void)frames->TrySend(ScreencastFrame{.data = std::move(*data), .format = options.format});
    }
  }
  return std::unique_ptr<Screencast>(new Screencast(*this, *session, std::move(frames)));
}

Screencast::~Screencast() {
  (void)browser_.connection_->Post("Page.stopScreencast", {}, session_);
  {
    std::lock_guard lock(browser_.cast_mu_);
    if (browser_.cast_frames_ == frames_) {
      browser_.cast_session_.clear();
      browser_.cast_frames_.reset();
    }
  }
  frames_->Close();
}

Result<ScreencastFrame> Screencast::Next(const Context& ctx) {
  Result<ScreencastFrame> frame = frames_->Receive(ctx);
  if (!frame && frame.error() == platform::kChannelClosed) {
    return Fail(std::string(kScreencastStopped));
  }
  return frame;
}

}  // namespace vantorra::chromium
