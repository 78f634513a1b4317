// The bridge's route table and the dispatch of a request to its handler (server.h lists the
// routes and their answers).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/devbridge/server_internal.h"
#include "internal/platform/router.h"

namespace vantorra::devbridge {

namespace {

using detail::Refusal;

// One value per row of kRoutes. A new route needs a value here, a row there and a case in one of
// the two switches of Server::route; without the case it would match and still be answered
// route_not_found.
enum class Op {
  kManifest,
  kLaunch,
  kSessionList,
  kSession,
  kClose,
  kNavigate,
  kClick,
  kType,
  kEvaluate,
  kSnapshot,
  kUpload,
  kScreenshot,
  kEgress,
  kTabs,
  kActivateTab,
  kCloseTab,
  kHandoff,
  kResume,
  kInput,
  kRecordingStart,
  kRecordingStop,
  kRecordingEvents,
  kEvents,
  kScreencast,
};

// Ties a method and path pattern to its Op. The views point at string literals, so the constexpr
// table owns no memory.
struct RouteEntry {
  std::string_view method;
  std::string_view pattern;
  Op op;
};

// The names in braces are the keys route passes to Param, so both must be spelled alike. For
// example, POST /v1/sessions/7/tabs/2/close gives kCloseTab with session "7" and tab "2", while
// POST /v1/sessions/7/close gives kClose.
constexpr RouteEntry kRoutes[] = {
    {"GET", "/v1/manifest", Op::kManifest},
    {"POST", "/v1/accounts/{account}/launch", Op::kLaunch},
    {"GET", "/v1/sessions", Op::kSessionList},
    {"GET", "/v1/sessions/{session}", Op::kSession},
    {"POST", "/v1/sessions/{session}/close", Op::kClose},
    {"POST", "/v1/sessions/{session}/navigate", Op::kNavigate},
    {"POST", "/v1/sessions/{session}/click", Op::kClick},
    {"POST", "/v1/sessions/{session}/type", Op::kType},
    {"POST", "/v1/sessions/{session}/evaluate", Op::kEvaluate},
    {"POST", "/v1/sessions/{session}/snapshot", Op::kSnapshot},
    {"POST", "/v1/sessions/{session}/upload", Op::kUpload},
    {"GET", "/v1/sessions/{session}/screenshot", Op::kScreenshot},
    {"GET", "/v1/sessions/{session}/egress", Op::kEgress},
    {"GET", "/v1/sessions/{session}/tabs", Op::kTabs},
    {"POST", "/v1/sessions/{session}/tabs/{tab}/activate", Op::kActivateTab},
    {"POST", "/v1/sessions/{session}/tabs/{tab}/close", Op::kCloseTab},
    {"POST", "/v1/sessions/{session}/handoff", Op::kHandoff},
    {"POST", "/v1/sessions/{session}/resume", Op::kResume},
    {"POST", "/v1/sessions/{session}/input", Op::kInput},
    {"POST", "/v1/sessions/{session}/recording/start", Op::kRecordingStart},
    {"POST", "/v1/sessions/{session}/recording/stop", Op::kRecordingStop},
    {"GET", "/v1/sessions/{session}/recording/events", Op::kRecordingEvents},
    {"GET", "/v1/sessions/{session}/events", Op::kEvents},
    {"GET", "/v1/sessions/{session}/screencast", Op::kScreencast},
};

// The two members are parallel: ops[i] must belong to the route the router numbers i, because
// route indexes ops with the match's number and no bounds check.
struct RouteTable {
  platform::Router router;
  std::vector<Op> ops;  // by the router's route index
};

// Built once; Match is const and safe from every request thread at once.
const RouteTable& Routes() {
  // A function-local static is initialized once even when several threads arrive together, so the
  // first requests need no lock.
  static const RouteTable table = [] {
    RouteTable t;
    for (const RouteEntry& e : kRoutes) {
      // The table above is fixed and well-formed, so every Add succeeds (server_test covers
      // each route); a refused one would only be missing.
      if (Result<std::size_t> added = t.router.Add(e.method, e.pattern); added)
        t.ops.push_back(e.op);
    }
    return t;
  }();
  return table;
}

}  // namespace

// Dispatches in two stages: first the operations that need no open session, then those that run on
// one found by id. handle calls it after the host and token checks, so it makes neither.
std::optional<Server::Reply> Server::route(const Context& ctx, const platform::HttpRequest& req,
                                           platform::HttpResponder& res) {
  const RouteTable& routes = Routes();
  platform::RouteMatch m = routes.router.Match(req.method, req.path);
  // A path of no route and a method the path does not take are both answered
  // "route_not_found", without an Allow field.
  if (m.outcome != platform::RouteOutcome::kMatched) return Refusal(404, "route_not_found");
  const Op op = routes.ops[m.route];
  // These operations must come before the session lookup. The manifest, launch and list paths
  // carry no session parameter, and closeSession takes the id instead of a session reference.
  switch (op) {
    case Op::kManifest:
      return manifest();
    case Op::kLaunch:
      return launch(ctx, m.Param("account"), req.body);
    case Op::kSessionList:
      return sessionList(ctx);
    case Op::kClose:
      return closeSession(std::string(m.Param("session")));
    default:
      break;
  }

  // The shared_ptr is a second owner: the handlers below borrow *s, which stays alive until they
  // return even if Shutdown empties the session map meanwhile.
  std::shared_ptr<Session> s = find(std::string(m.Param("session")));
  if (!s) return Refusal(404, "not_found");
  switch (op) {
    case Op::kSession:
      return readSession(ctx, *s);
    case Op::kNavigate:
      return navigate(ctx, *s, req.body);
    case Op::kClick:
      return elementAction(ctx, *s, "click", req.body);
    case Op::kType:
      return elementAction(ctx, *s, "type", req.body);
    case Op::kEvaluate:
      return evaluate(ctx, *s, req.body);
    case Op::kSnapshot:
      return snapshot(ctx, *s);
    case Op::kUpload:
      return upload(ctx, *s, req.body);
    case Op::kScreenshot:
      return screenshot(ctx, *s);
    case Op::kEgress:
      return egress(*s);
    // Three routes share one handler: an empty tab and action stand for the plain list, and the
    // other two name the tab and what to do with it.
    case Op::kTabs:
      return tabs(ctx, *s, {}, {});
    case Op::kActivateTab:
      return tabs(ctx, *s, m.Param("tab"), "activate");
    case Op::kCloseTab:
      return tabs(ctx, *s, m.Param("tab"), "close");
    case Op::kHandoff:
      return handoff(ctx, *s, req.body);
    case Op::kResume:
      return resume(*s, req.body);
    case Op::kInput:
      return input(ctx, *s, req.body);
    case Op::kRecordingStart:
      return recordingStart(ctx, *s, req.body);
    case Op::kRecordingStop:
      return recordingStop(*s);
    case Op::kRecordingEvents:
      return recordingEvents(*s, req.raw_query);
    // The two streaming handlers write to res themselves. Returning nullopt keeps handle from
    // sending a second reply on the same responder.
    case Op::kEvents:
      events(ctx, *s, req, res);
      return std::nullopt;
    case Op::kScreencast:
      screencast(ctx, *s, res);
      return std::nullopt;
    default:
      return Refusal(404, "route_not_found");  // handled above
  }
}

}  // namespace vantorra::devbridge
