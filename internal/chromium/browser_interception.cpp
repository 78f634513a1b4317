// Request interception: every request the browser makes is paused and answered from the local
// sites (sites.h), let through to one of the loopback origins of the launch options, or refused.
#include <string>
#include <utility>

#include "internal/chromium/browser.h"
#include "internal/chromium/browser_internal.h"
#include "internal/chromium/sites.h"
#include "internal/platform/encoding.h"

namespace vantorra::chromium {

using detail::Obj;
using detail::TextOf;

void Browser::answerRequest(const Event& event) {
  std::string id = TextOf(event.params, "requestId");
  std::string url;
  std::string method;
  if (const json::Value* request = event.params.Find("request")) {
    url = TextOf(*request, "url");
    method = TextOf(*request, "method");
  }
  for (const std::string& origin : options_.loopback_origins) {
    if (url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/') {
      (void)connection_->Post("Fetch.continueRequest", Obj({{"requestId", json::Value(id)}}),
                              event.session);
      return;
    }
  }
  SiteAnswer answer = options_.sites.empty() ? SiteAnswer{.refusal = "BlockedByClient"}
                                             : AnswerSiteRequest(options_.sites, method, url);
  if (!answer.refusal.empty()) {
    (void)connection_->Post(
        "Fetch.failRequest",
        Obj({{"requestId", json::Value(id)}, {"errorReason", json::Value(answer.refusal)}}),
        event.session);
    return;
  }
  json::Array headers{
      Obj({{"name", json::Value("Content-Type")}, {"value", json::Value(answer.content_type)}}),
      Obj({{"name", json::Value("Cache-Control")}, {"value", json::Value("no-store")}}),
  };
  (void)connection_->Post("Fetch.fulfillRequest",
                          Obj({{"requestId", json::Value(id)},
                               {"responseCode", json::Value(answer.status)},
                               {"responseHeaders", json::Value(std::move(headers))},
                               {"body", json::Value(platform::Base64Encode(answer.body))}}),
                          event.session);
}

}  // namespace vantorra::chromium
