#include "internal/platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/ascii.h"
#include "internal/platform/url.h"

namespace vantorra::platform {
namespace {

// curl_global_init is not safe to race with itself; a function-local static runs it once.
void EnsureCurlInitialized() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The state of one exchange. Owned by the calling thread; curl runs the callbacks below on that
// same thread, from inside curl_multi_perform.
struct Transfer {
  CURL* easy = nullptr;
  const HttpHeadersFn* on_headers = nullptr;  // HttpStream only
  const HttpDataFn* on_data = nullptr;        // HttpStream only; otherwise the body is collected
  std::size_t max_body_bytes = 0;             // HttpDo only

  bool head_done = false;  // the final (non-1xx) reply head has been read
  int status = 0;
  HttpClientHeaders headers;
  std::string body;
  bool redirect = false;   // ended: a redirect reply
  bool too_large = false;  // ended: the body passed max_body_bytes
  bool stopped = false;    // ended: a callback returned false
};

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (t->head_done) return total;  // trailers after a chunked body are not kept
  std::string_view line(data, total);
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with("\n")) {
    line.remove_suffix(1);
  }

  if (line.starts_with("HTTP/")) {  // a new reply head (after 1xx ones) starts afresh
    t->headers.fields.clear();
    return total;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return total;  // an interim head; the final one follows
    t->head_done = true;
    t->status = static_cast<int>(code);
    if (IsRedirectStatus(code)) {
      std::optional<std::string_view> location = t->headers.Get("Location");
      if (location && !location->empty()) {
        t->redirect = true;
        return 0;
      }
    }
    if (t->on_headers != nullptr && !(*t->on_headers)(t->status, t->headers)) {
      t->stopped = true;
      return 0;
    }
    return total;
  }
  if (line.front() == ' ' || line.front() == '\t') {  // an obsolete folded continuation
    if (!t->headers.fields.empty()) {
      std::string& value = t->headers.fields.back().second;
      value += ' ';
      value += TrimHttpSpace(line);
    }
    return total;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  t->headers.fields.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(TrimHttpSpace(line.substr(colon + 1))));
  return total;
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (total == 0) return 0;
  if (t->on_data != nullptr) {
    if (!(*t->on_data)(std::string_view(data, total))) {
      t->stopped = true;
      return 0;
    }
    return total;
  }
  if (t->body.size() + total > t->max_body_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, total);
  return total;
}

Error TransportError(CURLcode code, const char* message) {
  std::string detail = message[0] != '\0' ? message : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Error("http_dial_failed", std::move(detail));
    case CURLE_OPERATION_TIMEDOUT:
      return Error("http_timeout", std::move(detail));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return Error("http_tls_failed", std::move(detail));
    case CURLE_URL_MALFORMAT:
      return Error("http_request_invalid", std::move(detail));
    // The request was sent and what came back is not HTTP/1.x: curl refuses the bytes as an
    // HTTP/0.9 reply (ValidateRequest already refused every scheme but http and https) or as a
    // malformed head.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      return Error("http_reply_malformed", std::move(detail));
    default:
      return Error("http_failed", std::move(detail));
  }
}

Result<void> ValidateRequest(const HttpClientRequest& request) {
  if (!IsHttpToken(request.method)) return Fail("http_request_invalid", "bad method");
  if (request.method == "HEAD" && !request.body.empty()) {
    return Fail("http_request_invalid", "HEAD with a body");
  }
  Result<Url> url = ParseUrl(request.url);
  if (!url) return Fail("http_request_invalid", "bad URL");
  if (url->scheme != "http" && url->scheme != "https") {
    return Fail("http_request_invalid", "scheme is neither http nor https");
  }
  for (const auto& [name, value] : request.headers) {
    if (!IsHttpToken(name)) return Fail("http_request_invalid", "bad header name");
    if (!ValidHeaderValue(value)) return Fail("http_request_invalid", "bad header value");
  }
  return {};
}

bool HasHeader(const HttpClientRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& field) { return EqualsIgnoreAsciiCase(field.first, name); });
}

// Runs one exchange to its end on the calling thread. The transfer's callbacks decide what is
// kept; this function only drives curl and waits, waking when `ctx` ends.
Result<void> Perform(const Context& ctx, const HttpClientRequest& request,
                     const HttpClientOptions& options, Transfer& t) {
  if (Result<void> valid = ValidateRequest(request); !valid) return valid;
  if (Result<void> alive = ctx.Err(); !alive) return alive;
  EnsureCurlInitialized();

  char error_buffer[CURL_ERROR_SIZE] = {};  // outlives the handles that write to it
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Fail("http_failed", "curl handles unavailable");
  CURL* e = easy.get();
  t.easy = e;

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Loopback traffic must never leave the machine: no proxy, whatever the environment says.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // Do not wait for a name-resolver thread when a cancelled request is torn down.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options.verify_tls ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options.verify_tls ? 2L : 0L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (options.timeout > Clock::duration::zero()) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(options.timeout).count();
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<decltype(ms)>(ms, 1)));
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  const bool sends_body =
      !request.body.empty() || (request.method != "GET" && request.method != "HEAD");
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (!sends_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_line = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
    if (head == nullptr) return false;  // the list so far is intact and still owned
    if (!header_list) header_list.reset(head);
    return true;
  };
  bool lines_ok = true;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's spelling of a header with an empty value ("Name:" would remove it).
    lines_ok = lines_ok && add_line(value.empty() ? name + ";" : name + ": " + value);
  }
  lines_ok = lines_ok && add_line("Expect:");
  if (!HasHeader(request, "Accept")) lines_ok = lines_ok && add_line("Accept:");
  if (sends_body && !HasHeader(request, "Content-Type")) {
    lines_ok = lines_ok && add_line("Content-Type:");
  }
  if (!lines_ok) return Fail("http_failed", "out of memory");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return Fail("http_failed", "curl_multi_add_handle failed");
  }
  // Removes the easy handle before either handle is cleaned up, on every way out.
  struct Attached {
    CURLM* multi;
    CURL* easy;
    ~Attached() { curl_multi_remove_handle(multi, easy); }
  } attached{multi.get(), e};

  CURLM* m = multi.get();
  // Destroyed before `attached` and `multi`: Reset waits for a running wakeup to return.
  DoneHook hook = ctx.OnDone([m] { curl_multi_wakeup(m); });

  bool cancelled = false;
  while (true) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
      return Fail("http_failed", curl_multi_strerror(mc));
    }
    if (running == 0) break;
    if (ctx.Done()) {
      cancelled = true;
      break;
    }
    // The hook wakes the poll when the context ends; the bound is only a safety net.
    int wait_ms = 10000;
    if (std::optional<Clock::duration> left = ctx.Remaining()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count() + 1;
      wait_ms = static_cast<int>(std::clamp<decltype(ms)>(ms, 1, wait_ms));
    }
    if (CURLMcode mc = curl_multi_poll(m, nullptr, 0, wait_ms, nullptr); mc != CURLM_OK) {
      return Fail("http_failed", curl_multi_strerror(mc));
    }
  }

  CURLcode result = CURLE_OK;
  if (!cancelled) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    }
  }
  if (cancelled || (result != CURLE_OK && ctx.Done())) {
    Result<void> err = ctx.Err();
    return err ? Fail(std::string(kContextCanceled)) : err;
  }
  if (t.redirect) return Fail("redirect_denied", "status " + std::to_string(t.status));
  if (t.too_large) {
    return Fail("http_body_too_large", "more than " + std::to_string(t.max_body_bytes) + " bytes");
  }
  if (t.stopped || result == CURLE_OK) return {};
  Error error = TransportError(result, error_buffer);
  if (t.head_done && t.on_data == nullptr) return Fail("http_body_failed", error.ToString());
  return Fail(std::move(error));
}

}  // namespace

std::optional<std::string_view> HttpClientHeaders::Get(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (EqualsIgnoreAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

Result<HttpClientReply> HttpDo(const Context& ctx, const HttpClientRequest& request,
                               const HttpClientOptions& options, std::size_t max_body_bytes) {
  Transfer t;
  t.max_body_bytes = max_body_bytes;
  if (Result<void> done = Perform(ctx, request, options, t); !done) return Fail(done.error());
  return HttpClientReply{
      .status = t.status, .headers = std::move(t.headers), .body = std::move(t.body)};
}

Result<int> HttpStream(const Context& ctx, const HttpClientRequest& request,
                       const HttpClientOptions& options, const HttpHeadersFn& on_headers,
                       const HttpDataFn& on_data) {
  Transfer t;
  HttpHeadersFn accept_all = [](int, const HttpClientHeaders&) { return true; };
  HttpDataFn ignore = [](std::string_view) { return true; };
  t.on_headers = on_headers ? &on_headers : &accept_all;
  t.on_data = on_data ? &on_data : &ignore;
  if (Result<void> done = Perform(ctx, request, options, t); !done) return Fail(done.error());
  return t.status;
}

}  // namespace vantorra::platform
