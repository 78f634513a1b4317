// An HttpResponder that records the reply in memory, for testing handlers without a socket.
//
//   HttpResponseRecorder res;
//   relay.Handle(ctx, request, res);
//   EXPECT_EQ(res.status, 403);  EXPECT_EQ(res.body, "invalid_host\n");
//
// It follows the server's rules for the reply itself (one reply per request, statuses 200 to
// 599, Write only after StartStream) and returns the server's codes. Not thread-safe: one
// handler at a time, as the server calls it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/http_headers.h"
#include "internal/platform/http_server.h"

namespace vantorra::testing {

class HttpResponseRecorder final : public platform::HttpResponder {
 public:
  platform::HttpHeaders& Header() override { return headers; }
  // kHttpReplyAlreadySent for a second reply, kHttpReplyInvalid for a status outside 200..599.
  platform::Result<void> Send(int status, std::string_view content_type,
                              std::string_view body) override;
  platform::Result<void> StartStream(int status, std::string_view content_type) override;
  // kHttpStreamNotStarted before StartStream; kHttpClientGone once `fail_writes_after` Write
  // calls have succeeded.
  platform::Result<void> Write(std::string_view chunk) override;

  int status = 0;         // 0 until Send or StartStream
  bool streamed = false;  // StartStream was used
  platform::HttpHeaders headers;
  std::string body;  // the body, or every chunk written to the stream
  // When set, the Write calls after that many succeeded fail with kHttpClientGone.
  std::optional<std::size_t> fail_writes_after;

 private:
  std::size_t writes_ = 0;
};

}  // namespace vantorra::testing
