#include "internal/runner/client.h"

#include <utility>

#include "contract/bridge_codes.h"
#include "internal/platform/url.h"

namespace vantorra::runner {
namespace {

using platform::Fail;
using platform::HttpClientReply;
using platform::HttpClientRequest;

// The result of one exchange, and whether its failure happened while connecting (the one
// transport failure after which the bridge's credential file is re-read).
struct SendOutcome {
  Result<HttpClientReply> reply;
  bool dial_failed = false;
};

// Maps the HTTP client's codes onto the client's own. The detail keeps the transport's code
// for logs; it never holds a body, a token or a header.
Error MapTransportError(const Error& error) {
  const std::string& code = error.code();
  if (code == "http_request_invalid") return error;
  if (code == "http_body_too_large" || code == "http_body_failed") {
    return Error("result_size_exceeded", error.ToString());
  }
  return Error("bridge_unavailable", error.ToString());
}

SendOutcome Send(const Context& ctx, std::string_view method, const Credentials& credentials,
                 std::string_view path, const std::string& body,
                 const platform::HttpClientOptions& options) {
  HttpClientRequest request{
      .method = std::string(method),
      .url = credentials.Base + std::string(path),
      .headers = {{"Authorization", "Bearer " + credentials.Token},
                  {"Content-Type", "application/json"},
                  {"User-Agent", std::string(kUserAgent)}},
      .body = body,
  };
  Result<HttpClientReply> reply = platform::HttpDo(ctx, request, options, kMaxReplyBytes);
  if (reply) return {std::move(reply), false};
  const bool dial_failed = reply.error() == "http_dial_failed";
  return {Fail(MapTransportError(reply.error())), dial_failed};
}

}  // namespace

Credentials CredentialSource::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

bool CredentialSource::Refresh(const Credentials& used) {
  std::lock_guard lock(mu_);
  if (current_ != used) return true;  // another caller refreshed meanwhile
  Result<Credentials> loaded = load_();
  if (!loaded || *loaded == current_) return false;
  current_ = std::move(*loaded);
  return true;
}

Credentials Client::Current() const {
  if (source) return source->Current();
  return Credentials{.Base = Base, .Token = Token};
}

Result<std::string> Client::Exchange(const Context& ctx, std::string_view method,
                                     std::string_view path, std::string body,
                                     CallOptions options) const {
  platform::HttpClientOptions http = HTTP;
  if (options.timeout > platform::Clock::duration::zero()) http.timeout = options.timeout;

  Credentials used = Current();
  SendOutcome sent = Send(ctx, method, used, path, body, http);
  if (source && ctx.Err() && (sent.dial_failed || (sent.reply && sent.reply->status == 401))) {
    if (source->Refresh(used)) {
      used = source->Current();
      sent = Send(ctx, method, used, path, body, http);
    }
  }
  if (!sent.reply) return Fail(std::move(sent.reply.error()));
  HttpClientReply& reply = *sent.reply;
  if (reply.status < 200 || reply.status > 299) {
    return Fail(Error::Status(reply.status, contract::ErrorCode(reply.body)));
  }
  return std::move(reply.body);
}

Result<Client> NewClient(std::string base, std::string token, bool bridge) {
  Result<platform::Url> url = platform::ParseUrl(base);
  if (!url || url->has_user_info || url->has_query || url->has_fragment || !url->path.empty()) {
    return Fail("endpoint_invalid");
  }
  const bool loopback_http = url->scheme == "http" && url->host == "127.0.0.1";
  if (bridge && !loopback_http) return Fail("bridge_must_be_loopback");
  if (!bridge && url->scheme != "https" && !loopback_http) {
    return Fail("control_plane_tls_required");
  }
  Client client;
  client.Base = std::move(base);
  client.Token = std::move(token);
  return client;
}

}  // namespace vantorra::runner
