// A bare HTTP client for the fakes' own tests: one request with a bearer token, the whole reply
// read. Tests of the runner and the workbench use their real clients instead.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/context.h"
#include "internal/platform/http_client.h"

namespace vantorra::testing {

struct TestHttpClient {
  std::string base;   // "http://127.0.0.1:<port>"
  std::string token;  // sent as "Authorization: Bearer <token>"

  platform::HttpClientRequest Request(std::string_view method, std::string_view path,
                                      std::string body = {}) const {
    platform::HttpClientRequest req{
        .method = std::string(method),
        .url = base + std::string(path),
        .headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
        .body = std::move(body)};
    return req;
  }

  // Bounded by `ctx` and a 5-second guard, so that a broken fake fails a test instead of
  // hanging it.
  platform::Result<platform::HttpClientReply> Do(
      std::string_view method, std::string_view path, std::string body = {},
      const platform::Context& ctx = platform::Context::Background()) const {
    platform::HttpClientOptions options{.timeout = std::chrono::seconds(5)};
    return platform::HttpDo(ctx, Request(method, path, std::move(body)), options, 16 << 20);
  }
};

}  // namespace vantorra::testing
