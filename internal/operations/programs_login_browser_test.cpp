// The native login program in a real browser: it finds the ready login form only on the login
// route, with both fields read-only and filled, one enabled "Fazer login" button and no
// challenge; it marks that button alone, clears markers of earlier evaluations, and never lets
// a field value into its observation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/observation.h"
#include "internal/operations/programs.h"
#include "internal/testing/page_browser.h"

namespace vantorra::operations {
namespace {

namespace fs = std::filesystem;

// The login route used by most cases. Trailing slashes are accepted, but a further path segment or
// another host is not the route.
constexpr std::string_view kLoginUrl = "https://seller-br.tiktok.com/account/login";
// The values the fixtures put into the two fields; no observation may carry them.
constexpr std::string_view kPasswordValue = "S3cret!pw";
// Searched for in the raw observation text, so the constant must equal what the fixtures contain;
// otherwise the check for escaped values would pass without testing anything.
constexpr std::string_view kEmailValue = "vendedor.teste@example.com";

// The attribute the login program marks its button with.
constexpr std::string_view kLoginMarker = "data-vantorra-login";
// Markers a previous evaluation might have left on elements other than the button.
constexpr std::string_view kPlantStaleMarkers =
    "document.querySelector('h1').setAttribute('data-vantorra-login', 'current');"
    "document.querySelector('input').setAttribute('data-vantorra-login', 'current');"
    "true";

fs::path LoginFixture(std::string_view name) {
  return testing::SourceRoot() / "testdata/pages/login" / name;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string rather than an
// error, which Check turns into a failure.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the exact summary expected. The three flags are independent, so a page off the route
// still reports whether its fields and button are ready, and no challenge is an empty string, not
// null.
std::string Summary(bool route, bool credentials, bool button, std::string_view challenge) {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return R"({"inspection":"tiktok-orders.v3-login","route_verified":)" + flag(route) +
         R"(,"credentials_ready":)" + flag(credentials) + R"(,"button_ready":)" + flag(button) +
         R"(,"challenge":")" + std::string(challenge) + R"("})";
}

// GoogleTest's fatal assertions need a void function, so this one only records the failure and
// returns an empty text. Callers must assert that it is not empty before running it.
std::string Program() {
  auto text = BuildProgram(PageProgram::kNativeLogin, {});
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// The defaults describe a ready form on the login route, so a case names only what differs.
// Designated initializers must follow the order of these members.
struct Case {
  std::string_view name;
  std::string_view url;
  fs::path file;
  std::string extra{};  // inserted before </body>
  std::string_view challenge{};
  bool route = true;
  bool credentials = true;
  bool button = true;
  // Needed in each case that expects readiness; the others leave it empty, and Check then expects
  // no marker.
  std::string_view marked{};  // id of the marked element when ready
};

// Loads the case's page, plants stale markers, runs the program and checks the observation,
// the markers left on the page and that no field value escaped.
void Check(testing::PageBrowser& browser, const std::string& program, const Case& c) {
  SCOPED_TRACE(c.name);
  std::string html = ReadFile(c.file);
  ASSERT_FALSE(html.empty()) << c.file;
  if (!c.extra.empty()) {
    // Inserts before the last closing body tag, so the extra text becomes part of the page's body.
    // The search is for this exact lower-case spelling.
    std::size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    html.insert(end, c.extra);
  }
  ASSERT_TRUE(browser.Open(c.url, html));
  // The script writes to the first h1 and the first input, so each page used here needs both;
  // otherwise it throws. It must run after the page is opened and before the program.
  ASSERT_TRUE(browser.Evaluate(kPlantStaleMarkers));

  auto r = testing::Observe(browser, program, kLoginMarker);
  ASSERT_TRUE(r) << r.error();
  // Compares the complete key list, so an additional member such as a business table fails. The
  // extra parentheses protect the commas from the macro.
  EXPECT_EQ(r->Keys(), (std::vector<std::string>{"url", "challenge", "found", "count", "page_kind",
                                                 "records", "selector", "summary"}));

  const Observation& o = r->obs;
  // The form is ready only if all four conditions hold; one failure clears the found flag, the
  // selector and the marker together.
  bool ready = c.route && c.credentials && c.button && c.challenge.empty();
  EXPECT_EQ(o.URL, c.url);
  EXPECT_EQ(o.Challenge, c.challenge);
  EXPECT_EQ(o.Found, ready);
  EXPECT_EQ(o.Count, 0);
  EXPECT_TRUE(o.Records.empty());
  // The page kind depends on the route alone, so a login page with empty fields or a challenge is
  // still "native_login".
  EXPECT_EQ(o.PageKind, c.route ? "native_login" : "");
  EXPECT_EQ(o.Selector, ready ? kLoginSelector : "");
  EXPECT_EQ(o.Summary, Summary(c.route, c.credentials, c.button, c.challenge));

  EXPECT_EQ(r->text.find(kPasswordValue), std::string::npos) << r->text;
  EXPECT_EQ(r->text.find(kEmailValue), std::string::npos) << r->text;

  // Only the button carries the marker: the stale ones are gone.
  EXPECT_EQ(r->markers, ready ? 1 : 0);
  // Checks which element was marked, since a count of one could also be a planted marker that
  // survived.
  EXPECT_EQ(r->marked, ready ? c.marked : "");
}

// Runs one program text over ready forms, forms failing one condition, and challenge pages.
TEST(NativeLoginProgram, FindsOnlyTheReadyFormOnTheLoginRoute) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  std::string program = Program();
  ASSERT_FALSE(program.empty());

  // With 49,700 characters ahead of it, the request still falls inside the 50,000-character
  // window, with 300 left for the page's own text and the phrase.
  std::string filler(49700, 'x');
  // Fills the window by itself, so the code request and the forbidden text after it are both
  // unseen, and the form counts as ready.
  std::string past_window(50000, 'x');
  // Code requests are matched without regard to case and with or without the "o", but "Código"
  // alone is no request. A code request outranks a forbidden text on the same page. A challenge
  // leaves the three flags true and only blocks readiness.
  const Case cases[] = {
      {.name = "ready", .url = kLoginUrl, .file = LoginFixture("ready.html"), .marked = "login"},
      {.name = "trailing slashes",
       .url = "https://seller-br.tiktok.com/account/login//",
       .file = LoginFixture("ready.html"),
       .marked = "login"},
      {.name = "hidden challenge elements, texts, fields and buttons",
       .url = kLoginUrl,
       .file = LoginFixture("hidden-extras.html"),
       .marked = "login"},
      {.name = "button named by its aria-label",
       .url = kLoginUrl,
       .file = LoginFixture("aria-label-button.html"),
       .marked = "login"},
      {.name = "longer path",
       .url = "https://seller-br.tiktok.com/account/login/extra",
       .file = LoginFixture("ready.html"),
       .route = false},
      {.name = "other origin",
       .url = "https://seller-us.tiktok.com/account/login",
       .file = LoginFixture("ready.html"),
       .route = false},
      {.name = "package page with empty fields",
       .url = kLoginUrl,
       .file = testing::SourceRoot() / "internal/loginpage/assets/fixtures/native-login.html",
       .credentials = false},
      {.name = "empty password",
       .url = kLoginUrl,
       .file = LoginFixture("empty-password.html"),
       .credentials = false},
      {.name = "password not read-only",
       .url = kLoginUrl,
       .file = LoginFixture("not-readonly.html"),
       .credentials = false},
      {.name = "second password input",
       .url = kLoginUrl,
       .file = LoginFixture("second-password.html"),
       .credentials = false},
      {.name = "two login buttons",
       .url = kLoginUrl,
       .file = LoginFixture("two-buttons.html"),
       .button = false},
      {.name = "disabled button",
       .url = kLoginUrl,
       .file = LoginFixture("disabled-button.html"),
       .button = false},
      {.name = "aria-disabled button",
       .url = kLoginUrl,
       .file = LoginFixture("aria-disabled-button.html"),
       .button = false},
      {.name = "one-time-code input beside filled fields",
       .url = kLoginUrl,
       .file = LoginFixture("one-time-code.html"),
       .challenge = "challenge_unknown"},
      {.name = "digite o codigo",
       .url = kLoginUrl,
       .file = LoginFixture("digite-codigo.html"),
       .challenge = "challenge_unknown"},
      {.name = "captcha frame",
       .url = kLoginUrl,
       .file = LoginFixture("captcha-iframe.html"),
       .challenge = "challenge_unknown"},
      {.name = "acesso negado",
       .url = kLoginUrl,
       .file = LoginFixture("acesso-negado.html"),
       .challenge = "platform_forbidden"},
      {.name = "challenge off the login route",
       .url = "https://seller-br.tiktok.com/account/login/extra",
       .file = LoginFixture("captcha-iframe.html"),
       .challenge = "challenge_unknown",
       .route = false},
      {.name = "insira o codigo",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>Insira o código de 6 dígitos</p>",
       .challenge = "challenge_unknown"},
      {.name = "digite codigo, upper case, without o",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>DIGITE CÓDIGO</p>",
       .challenge = "challenge_unknown"},
      {.name = "verification code",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>Enter the Verification Code</p>",
       .challenge = "challenge_unknown"},
      {.name = "chinese verification code",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>请输入验证码</p>",
       .challenge = "challenge_unknown"},
      {.name = "code request outranks a forbidden text",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>Acesso negado</p><p>Digite o código</p>",
       .challenge = "challenge_unknown"},
      {.name = "unusual activity",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>Unusual Activity detected</p>",
       .challenge = "platform_forbidden"},
      {.name = "chinese account anomaly",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>账号异常</p>",
       .challenge = "platform_forbidden"},
      {.name = "codigo without a request",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>Código de conduta do vendedor</p>",
       .marked = "login"},
      {.name = "code request inside the text window",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>" + filler + "</p><p>Digite o código</p>",
       .challenge = "challenge_unknown"},
      {.name = "code request past the text window",
       .url = kLoginUrl,
       .file = LoginFixture("ready.html"),
       .extra = "<p>" + past_window + "</p><p>Digite o código</p><p>Acesso negado</p>",
       .marked = "login"},
  };
  // A fatal assertion in Check returns from that function only, so the remaining cases still run.
  for (const Case& c : cases)
    Check(**browser, program, c);
}

// Loads the page once and changes it in place, so the program sees its own marker from the
// previous round instead of planted ones.
TEST(NativeLoginProgram, FollowsTheFieldsAcrossEvaluations) {
  auto browser = testing::PageBrowser::Start();
  ASSERT_TRUE(browser) << browser.error();
  std::string program = Program();
  ASSERT_FALSE(program.empty());
  ASSERT_TRUE((*browser)->OpenFile(kLoginUrl, LoginFixture("ready.html")));

  struct Round {
    std::string_view change;  // script run before the program
    bool ready;
  };
  // The bridge fills the fields after load; the program must follow the live values and must
  // take back the marker it set itself once the form stops being ready.
  const Round rounds[] = {
      {"true", true},
      {"document.getElementById('password').value = ''; true", false},
      {"document.getElementById('password').value = 'S3cret!pw'; true", true},
      {"document.getElementById('email').readOnly = false; true", false},
      {"document.getElementById('email').readOnly = true; true", true},
      {"document.getElementById('login').setAttribute('aria-disabled', 'TRUE'); true", false},
  };
  // The rounds build on each other and cannot be reordered: the third restores the password that
  // the second cleared, and the fifth restores the read-only flag removed in the fourth. The last
  // shows that "TRUE" in upper case also disables the button.
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.change);
    ASSERT_TRUE((*browser)->Evaluate(r.change));
    auto o = testing::Observe(**browser, program, kLoginMarker);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->obs.Found, r.ready);
    EXPECT_EQ(o->obs.Selector, r.ready ? kLoginSelector : "");
    EXPECT_EQ(o->text.find(kPasswordValue), std::string::npos);
    // Each round that is not ready follows a ready one, so zero markers proves that the program
    // removed its own.
    EXPECT_EQ(o->markers, r.ready ? 1 : 0);
    EXPECT_EQ(o->marked, r.ready ? "login" : "");
  }
}

}  // namespace
}  // namespace vantorra::operations
