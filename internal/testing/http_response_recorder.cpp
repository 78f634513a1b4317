#include "internal/testing/http_response_recorder.h"

namespace vantorra::testing {

platform::Result<void> HttpResponseRecorder::Send(int status_code, std::string_view content_type,
                                                  std::string_view reply_body) {
  if (status != 0) return platform::Fail(std::string(platform::kHttpReplyAlreadySent));
  if (status_code < 200 || status_code > 599)
    return platform::Fail(std::string(platform::kHttpReplyInvalid));
  if (!content_type.empty()) headers.Set("Content-Type", content_type);
  status = status_code;
  body = std::string(reply_body);
  return {};
}

platform::Result<void> HttpResponseRecorder::StartStream(int status_code,
                                                         std::string_view content_type) {
  if (status != 0) return platform::Fail(std::string(platform::kHttpReplyAlreadySent));
  if (status_code < 200 || status_code > 599)
    return platform::Fail(std::string(platform::kHttpReplyInvalid));
  if (!content_type.empty()) headers.Set("Content-Type", content_type);
  status = status_code;
  streamed = true;
  return {};
}

platform::Result<void> HttpResponseRecorder::Write(std::string_view chunk) {
  if (!streamed) return platform::Fail(std::string(platform::kHttpStreamNotStarted));
  if (fail_writes_after && writes_ >= *fail_writes_after)
    return platform::Fail(std::string(platform::kHttpClientGone));
  ++writes_;
  body.append(chunk);
  return {};
}

}  // namespace vantorra::testing
