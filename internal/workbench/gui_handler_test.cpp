// GUIHandler over a scripted desktop: the origin gate, the open and protected routes, the token,
// the write rules and the security fields of every reply.
#include "internal/workbench/gui_handler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/json.h"
#include "internal/testing/http_response_recorder.h"
#include "internal/workbench/ui_assets.h"

namespace vantorra::workbench {
namespace {

using platform::Fail;
using platform::HttpRequest;
using testing::HttpResponseRecorder;

constexpr std::string_view kHost = "127.0.0.1:19090";
constexpr std::string_view kBase = "http://127.0.0.1:19090";

// Records every call and answers as scripted.
class FakeDesktop final : public GUIDesktop {
 public:
  // Notes the part asked for, so that a test can tell which routes reached the desktop and in
  // which order. The texts have no final line feed; the tests expect the handler's reply to add
  // it.
  Result<std::string> SnapshotJSON(const Context&, SnapshotPart part) override {
    std::lock_guard lock(mu);
    parts.push_back(part);
    switch (part) {
      case SnapshotPart::kWhole:
        return std::string(R"({"status":{"runner":{"state":"stopped"}},"settings":{}})");
      case SnapshotPart::kStatus:
        return std::string(R"({"runner":{"state":"stopped"}})");
      default:
        return std::string(R"({"format":"workbench-diagnostics.v1"})");
    }
  }
  // Joins the four arguments with "|" into one entry, so an empty one shows as nothing between two
  // bars: "/opt/r", "", "/b.json" and a pairing text P give "configure /opt/r||/b.json|P".
  Result<void> Configure(std::string_view runner_path, std::string_view runner_config,
                         std::string_view bridge_config, std::string_view pairing) override {
    std::lock_guard lock(mu);
    calls.push_back("configure " + std::string(runner_path) + "|" + std::string(runner_config) +
                    "|" + std::string(bridge_config) + "|" + std::string(pairing));
    return answer();
  }
  // Keeps the context it was given, so that a test can look later at whether it has ended.
  Result<void> Start(const Context& ctx) override {
    std::lock_guard lock(mu);
    calls.push_back("start");
    start_ctx = ctx;
    return answer();
  }
  Result<void> Stop(const Context& ctx) override {
    std::lock_guard lock(mu);
    calls.push_back("stop");
    // Stop and Quit share this flag, so it tells only what the last of the two to run was given.
    stop_had_deadline = ctx.Deadline().has_value();
    return answer();
  }
  Result<void> Quit(const Context& ctx) override {
    std::lock_guard lock(mu);
    calls.push_back("quit");
    stop_had_deadline = ctx.Deadline().has_value();
    return answer();
  }

  // The write methods call this with mu held. It must not lock mu itself, since a std::mutex may
  // not be locked twice by one thread.
  Result<void> answer() {
    if (fail.empty()) return {};
    return Fail(fail);
  }

  std::mutex mu;
  std::vector<SnapshotPart> parts;
  std::vector<std::string> calls;
  std::string fail;  // the code every write fails with; "" succeeds
  std::optional<Context> start_ctx;
  bool stop_had_deadline = false;
};

// Requests go through Serve(), which runs Handle and checks the security fields of the reply, so a
// test itself looks only at the status, the body, other fields and what the desktop recorded.
class GUIHandlerTest : public ::testing::Test {
 protected:
  // Create gets no options, so the token is drawn from platform::RandomBytes; expected values have
  // to be read from handler_->Token().
  void SetUp() override {
    Result<std::unique_ptr<GUIHandler>> made =
        GUIHandler::Create(gui_.ctx, std::string(kBase), desktop_);
    ASSERT_TRUE(made) << made.error();
    handler_ = std::move(*made);
  }
  // The last test has already cancelled gui_ by then, so this call can be the second one.
  void TearDown() override { gui_.cancel(); }

  // A browser's same-origin request; `extra` fields are added after Host.
  static HttpRequest Request(std::string method, std::string path,
                             std::vector<platform::HttpHeaders::Field> extra = {},
                             std::string body = "") {
    HttpRequest req;
    req.method = std::move(method);
    // path is copied into target first, because the next line moves it away.
    req.target = path;
    req.path = std::move(path);
    req.headers.Add("Host", kHost);
    // Repeated names are added one by one and not merged, which is how the case with two tokens is
    // built.
    for (const auto& f : extra)
      req.headers.Add(f.first, f.second);
    req.body = std::move(body);
    return req;
  }
  // A write as the page sends it, with the token.
  HttpRequest Write(std::string path, std::string body = "{}",
                    std::string content_type = "application/json") {
    // The Origin, the media type and the token are all right by default, so a case that removes or
    // changes one of them shows the effect of that one alone.
    return Request("POST", std::move(path),
                   {{"Origin", std::string(kBase)},
                    {"Content-Type", std::move(content_type)},
                    {std::string(kTokenHeader), handler_->Token()}},
                   std::move(body));
  }

  HttpResponseRecorder Serve(const HttpRequest& req) {
    HttpResponseRecorder res;
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    handler_->Handle(ctx, req, res);
    cancel();
    ExpectSecurityFields(res);
    return res;
  }

  // A missing field reads as "", so it fails the comparison instead of dereferencing an empty
  // optional.
  static void ExpectSecurityFields(const HttpResponseRecorder& res) {
    SCOPED_TRACE("status " + std::to_string(res.status));
    EXPECT_EQ(res.headers.Get("Cache-Control").value_or(""), "no-store");
    EXPECT_EQ(res.headers.Get("X-Content-Type-Options").value_or(""), "nosniff");
    EXPECT_EQ(res.headers.Get("Referrer-Policy").value_or(""), "no-referrer");
    EXPECT_EQ(res.headers.Get("X-Frame-Options").value_or(""), "DENY");
    EXPECT_EQ(res.headers.Get("Content-Security-Policy").value_or(""),
              kWorkbenchContentSecurityPolicy);
  }

  // Takes the code out of an error reply. For a reply of another shape it returns a text in angle
  // brackets, which equals no code, so the caller's comparison fails with a readable message. The
  // right shape is an object with one key, followed by a line feed.
  static std::string ErrorOf(const HttpResponseRecorder& res) {
    EXPECT_EQ(res.headers.Get("Content-Type").value_or(""), "application/json");
    Result<platform::json::Value> v = platform::json::Parse(res.body);
    if (!v || !v->IsObject() || v->AsObject().size() != 1 || !res.body.ends_with("\n")) {
      return "<not an error reply: " + res.body + ">";
    }
    const platform::json::Value* code = v->Find("error");
    return code && code->IsString() ? code->AsString() : "<no error>";
  }

  // The order of these members matters: handler_ refers to desktop_ and, being declared last, is
  // destroyed first.
  platform::WithCancelResult gui_ = platform::WithCancel(platform::Context::Background());
  FakeDesktop desktop_;
  std::unique_ptr<GUIHandler> handler_;
};

TEST_F(GUIHandlerTest, TokenIs64LowerCaseHexDigitsAndUnavailableWithoutRandomBytes) {
  EXPECT_EQ(handler_->Token().size(), 64u);
  EXPECT_EQ(handler_->Token().find_first_not_of("0123456789abcdef"), std::string::npos);

  // A second handler whose random source fails. Create must answer with its own code and not pass
  // on "random_unavailable".
  Result<std::unique_ptr<GUIHandler>> none = GUIHandler::Create(
      gui_.ctx, std::string(kBase), desktop_,
      {.random = [](std::size_t) -> Result<std::string> { return Fail("random_unavailable"); }});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kSessionUnavailable);
}

// Each case runs on the page, the status and the session, so the gate is seen to stand before
// assets and open reads alike. The requests are built by hand because Request() would add the
// right Host to each.
TEST_F(GUIHandlerTest, OriginGateRefusesEveryOtherHostOriginAndSiteEvenForThePage) {
  struct Case {
    std::string name;
    std::vector<platform::HttpHeaders::Field> fields;  // replaces the Host of Request
    bool passes;
  };
  const std::string base(kBase);
  const std::vector<Case> cases = {
      {"localhost with the same port", {{"Host", "localhost:19090"}}, false},
      {"another port", {{"Host", "127.0.0.1:19091"}}, false},
      {"no host", {}, false},
      {"two hosts", {{"Host", std::string(kHost)}, {"Host", std::string(kHost)}}, false},
      {"origin of another port",
       {{"Host", std::string(kHost)}, {"Origin", "http://127.0.0.1:19091"}},
       false},
      {"origin null", {{"Host", std::string(kHost)}, {"Origin", "null"}}, false},
      {"origin localhost",
       {{"Host", std::string(kHost)}, {"Origin", "http://localhost:19090"}},
       false},
      {"same-site fetch", {{"Host", std::string(kHost)}, {"Sec-Fetch-Site", "same-site"}}, false},
      {"cross-site fetch", {{"Host", std::string(kHost)}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {"same-origin fetch",
       {{"Host", std::string(kHost)}, {"Sec-Fetch-Site", "same-origin"}},
       true},
      {"typed address", {{"Host", std::string(kHost)}, {"Sec-Fetch-Site", "none"}}, true},
      {"own origin", {{"Host", std::string(kHost)}, {"Origin", base}}, true},
      {"no browser fields", {{"Host", std::string(kHost)}}, true},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/", "/api/workbench/v1/status", "/api/workbench/v1/session"}) {
      SCOPED_TRACE(c.name + " " + path);
      HttpRequest req;
      req.method = "GET";
      req.path = req.target = path;
      for (const auto& f : c.fields)
        req.headers.Add(f.first, f.second);
      HttpResponseRecorder res = Serve(req);
      if (c.passes) {
        EXPECT_EQ(res.status, 200);
      } else {
        EXPECT_EQ(res.status, 403);
        EXPECT_EQ(ErrorOf(res), kOriginRejected);
      }
    }
  }
}

TEST_F(GUIHandlerTest, OpenRoutesAnswerWithoutTheToken) {
  struct Case {
    std::string path;
    std::string content_type;
    std::string body;  // "" when the bytes are the embedded file's
  };
  // The two API bodies are FakeDesktop's texts plus the line feed that ends the reply.
  const std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", ""},
      {"/app.js", "text/javascript; charset=utf-8", ""},
      {"/style.css", "text/css; charset=utf-8", ""},
      {"/serif.woff2", "font/woff2", ""},
      {"/api/workbench/v1/status", "application/json", "{\"runner\":{\"state\":\"stopped\"}}\n"},
      {"/api/workbench/v1/diagnostics", "application/json",
       "{\"format\":\"workbench-diagnostics.v1\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResponseRecorder res = Serve(Request("GET", c.path, {{"Sec-Fetch-Site", "same-origin"}}));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type").value_or(""), c.content_type);
    if (!c.body.empty()) {
      EXPECT_EQ(res.body, c.body);
    }
    // For the assets, whose expected body is left empty above, this is the loop's check that bytes
    // arrived.
    EXPECT_FALSE(res.body.empty());
  }
  EXPECT_EQ(Serve(Request("GET", "/")).body, *ui_assets::Lookup(ui_assets::kPageKey));
  // "wOF2" is the signature that opens a WOFF2 file.
  EXPECT_TRUE(Serve(Request("GET", "/serif.woff2")).body.starts_with("wOF2"));

  // The page gets its token from this route, so the reply must hold the same token that Handle
  // compares with.
  HttpResponseRecorder session = Serve(Request("GET", "/api/workbench/v1/session"));
  EXPECT_EQ(session.body, "{\"token\":\"" + handler_->Token() + "\"}\n");

  // The download works as a plain link: no token, no Origin.
  HttpResponseRecorder diagnostics =
      Serve(Request("GET", "/api/workbench/v1/diagnostics", {{"Sec-Fetch-Site", "same-origin"}}));
  EXPECT_EQ(diagnostics.headers.Get("Content-Disposition").value_or(""),
            "attachment; filename=\"workbench-diagnostics.json\"");
  // The status and diagnostics cases of the loop give the first two entries and the download the
  // third. The assets and the session leave none, because they are answered without the desktop.
  EXPECT_EQ(desktop_.parts,
            (std::vector<SnapshotPart>{SnapshotPart::kStatus, SnapshotPart::kDiagnostics,
                                       SnapshotPart::kDiagnostics}));
}

TEST_F(GUIHandlerTest, EverythingElseNeedsTheToken) {
  const std::string token = handler_->Token();
  std::string wrong = token;
  // Swaps the first digit for another valid one, so the wrong token keeps its length and differs
  // in a single character.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string name;
    HttpRequest req;
    int status;
    std::string error;  // "" for a reply that is not an error object
  };
  // The token check comes before the route lookup, so /secrets is 403 without the token and 404
  // with it: a caller without the token cannot tell which protected routes exist. A known path
  // with the wrong method is a 404 as well, not a 405.
  const std::vector<Case> cases = {
      {"desktop without token", Request("GET", "/api/workbench/v1/desktop"), 403,
       std::string(kSessionExpired)},
      {"desktop with a wrong token",
       Request("GET", "/api/workbench/v1/desktop", {{std::string(kTokenHeader), wrong}}), 403,
       std::string(kSessionExpired)},
      {"desktop with an upper-case token",
       Request("GET", "/api/workbench/v1/desktop",
               {{std::string(kTokenHeader),
                 [&] {
                   // Upper-case digits stand for the same bytes, yet the token is compared as
                   // text, so this one must fail.
                   std::string t = token;
                   for (char& c : t)
                     c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                   return t;
                 }()}}),
       403, std::string(kSessionExpired)},
      {"two tokens",
       Request("GET", "/api/workbench/v1/desktop",
               {{std::string(kTokenHeader), token}, {std::string(kTokenHeader), token}}),
       403, std::string(kSessionExpired)},
      {"unknown path without token", Request("GET", "/api/workbench/v1/secrets"), 403,
       std::string(kSessionExpired)},
      {"write without token",
       Request("POST", "/api/workbench/v1/runner/start",
               {{"Origin", std::string(kBase)}, {"Content-Type", "application/json"}}, "{}"),
       403, std::string(kSessionExpired)},
      {"unknown path with token",
       Request("GET", "/api/workbench/v1/secrets", {{std::string(kTokenHeader), token}}), 404, ""},
      {"GET of a write path",
       Request("GET", "/api/workbench/v1/quit", {{std::string(kTokenHeader), token}}), 404, ""},
      {"POST of a read path",
       Request("POST", "/api/workbench/v1/desktop",
               {{"Origin", std::string(kBase)},
                {"Content-Type", "application/json"},
                {std::string(kTokenHeader), token}},
               "{}"),
       404, ""},
      {"PUT of a write path",
       Request("PUT", "/api/workbench/v1/setup",
               {{"Origin", std::string(kBase)},
                {"Content-Type", "application/json"},
                {std::string(kTokenHeader), token}},
               "{}"),
       404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponseRecorder res = Serve(c.req);
    EXPECT_EQ(res.status, c.status);
    // The 404 is plain text and not an error object, so its body is compared whole and ErrorOf is
    // not used.
    if (c.error.empty()) {
      EXPECT_EQ(res.body, "404 page not found\n");
    } else {
      EXPECT_EQ(ErrorOf(res), c.error);
    }
  }
  // None of the refused requests may have reached the desktop. These checks have to stand before
  // the request with the right token below, which adds an entry to parts.
  EXPECT_TRUE(desktop_.calls.empty());
  EXPECT_TRUE(desktop_.parts.empty());

  HttpResponseRecorder desktop =
      Serve(Request("GET", "/api/workbench/v1/desktop", {{std::string(kTokenHeader), token}}));
  EXPECT_EQ(desktop.status, 200);
  EXPECT_EQ(desktop.body, "{\"status\":{\"runner\":{\"state\":\"stopped\"}},\"settings\":{}}\n");
}

TEST_F(GUIHandlerTest, WritesNeedTheOriginJsonAndAStrictBody) {
  struct Case {
    std::string name;
    HttpRequest req;
    int status;
    std::string error;
  };
  HttpRequest no_origin = Write("/api/workbench/v1/runner/start");
  no_origin.headers.Remove("Origin");
  HttpRequest no_type = Write("/api/workbench/v1/runner/start");
  no_type.headers.Remove("Content-Type");
  HttpRequest two_types = Write("/api/workbench/v1/runner/start");
  // The second value equals the first, so it is the count alone that gets the request refused.
  two_types.headers.Add("Content-Type", "application/json");
  // With "{}" in front the body is 32770 bytes, two over the limit. Without the size check it
  // would be a valid body, since white space may follow the object.
  const std::string big(kMaxGUIBodyBytes, ' ');
  // The handler checks the Origin, then the media type, then the body, so each case is right in
  // everything checked before the point it tests.
  const std::vector<Case> cases = {
      {"no Origin, right token", no_origin, 403, std::string(kOriginRejected)},
      {"no Content-Type", no_type, 415, std::string(kJSONRequired)},
      {"two Content-Types", two_types, 415, std::string(kJSONRequired)},
      {"text/plain", Write("/api/workbench/v1/runner/start", "{}", "text/plain"), 415,
       std::string(kJSONRequired)},
      {"form", Write("/api/workbench/v1/quit", "{}", "application/x-www-form-urlencoded"), 415,
       std::string(kJSONRequired)},
      {"setup with an extra key",
       Write("/api/workbench/v1/setup", R"({"runner_path":"","extra":1})"), 400,
       std::string(kRequestInvalid)},
      {"setup with a number", Write("/api/workbench/v1/setup", R"({"runner_path":7})"), 400,
       std::string(kRequestInvalid)},
      {"setup with a key in another case",
       Write("/api/workbench/v1/setup", R"({"Runner_Path":""})"), 400,
       std::string(kRequestInvalid)},
      {"two objects", Write("/api/workbench/v1/setup", "{}{}"), 400, std::string(kRequestInvalid)},
      {"trailing text", Write("/api/workbench/v1/runner/stop", "{} x"), 400,
       std::string(kRequestInvalid)},
      {"empty body", Write("/api/workbench/v1/runner/start", ""), 400,
       std::string(kRequestInvalid)},
      {"null", Write("/api/workbench/v1/runner/start", "null"), 400, std::string(kRequestInvalid)},
      {"array", Write("/api/workbench/v1/runner/start", "[]"), 400, std::string(kRequestInvalid)},
      {"a key on start", Write("/api/workbench/v1/runner/start", R"({"force":true})"), 400,
       std::string(kRequestInvalid)},
      {"over the limit", Write("/api/workbench/v1/quit", "{}" + big), 400,
       std::string(kRequestInvalid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponseRecorder res = Serve(c.req);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(ErrorOf(res), c.error);
  }
  // The checks come before the desktop call, so not even the setup bodies with a known key led to
  // a Configure.
  EXPECT_TRUE(desktop_.calls.empty());

  // At the limit, with a charset and white space after the object.
  const std::string padded = "{}" + std::string(kMaxGUIBodyBytes - 3, ' ') + "\n";
  // padded is 2 + 32765 + 1 = 32768 bytes long, exactly the limit, which still passes.
  HttpResponseRecorder ok =
      Serve(Write("/api/workbench/v1/runner/stop", padded, "Application/JSON; charset=utf-8"));
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.body, "");
  EXPECT_EQ(desktop_.calls, std::vector<std::string>{"stop"});
}

TEST_F(GUIHandlerTest, WritesReachTheDesktopAndItsCodesComeBackAs409) {
  // The pairing file is JSON inside a JSON string. Parsing undoes the escaped quotes, so Configure
  // sees {"token":"t"} as plain text.
  HttpResponseRecorder setup = Serve(Write(
      "/api/workbench/v1/setup",
      R"({"runner_path":"/opt/r","runner_config":"","bridge_config":"/b.json","pairing_json":"{\"token\":\"t\"}"})"));
  EXPECT_EQ(setup.status, 204);
  HttpResponseRecorder start = Serve(Write("/api/workbench/v1/runner/start"));
  EXPECT_EQ(start.status, 204);
  EXPECT_EQ(desktop_.calls,
            (std::vector<std::string>{"configure /opt/r||/b.json|{\"token\":\"t\"}", "start"}));
  // The runner lives under the GUI mode's context, not the request's.
  ASSERT_TRUE(desktop_.start_ctx.has_value());
  // Serve() has cancelled the request's context by now, so a start_ctx derived from it would
  // already be done. Cancelling gui_ next shows which context it does follow.
  EXPECT_FALSE(desktop_.start_ctx->Done());
  gui_.cancel();
  EXPECT_TRUE(desktop_.start_ctx->Done());

  // gui_ stays cancelled from here on. The fake does not look at that and answers with the
  // scripted code, so the loop tests how a code becomes a 409. The body {} is valid for setup too,
  // so all four routes reach the desktop.
  for (const char* path : {"/api/workbench/v1/setup", "/api/workbench/v1/runner/start",
                           "/api/workbench/v1/runner/stop", "/api/workbench/v1/quit"}) {
    SCOPED_TRACE(path);
    desktop_.fail = "runner_must_stop";
    HttpResponseRecorder res = Serve(Write(path));
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(ErrorOf(res), "runner_must_stop");
  }
  // The loop ends with quit, so the flag holds what Quit saw: a context with a deadline.
  EXPECT_TRUE(desktop_.stop_had_deadline);
}

}  // namespace
}  // namespace vantorra::workbench
