// The three programs of a local system, started and broken by an end-to-end test (test-only,
// header-only, POSIX): the built devbridge (real headless Chromium) on a copy of the demo seller
// site, the built devplane on its data folder, and the runner program (e2e_runner: the runner
// as built, its local relay on a free port) paired with both. Each program's standard output
// and error go to a log file of its own, one per start ("runner-1.log", "runner-2.log", ...), so
// that a test can read every line any of them wrote.
//
//   System s({.page_delay = 15s});      // pages after the first appear 15 s after the click
//   s.StartBridge(); s.StartPlane(); s.StartRunner();
//   std::string task = s.Queue();       // the demo order collection
//   ASSERT_TRUE(s.WaitFor([&] { return s.PagesStored(task) == 1; }));
//   s.Bridge().Kill(); s.StartBridge(); // a new port and a new token
//
// Every folder (site copy, data folder, TMPDIR of the children) is inside one temporary folder,
// so cases run in parallel. The secrets a case knows (tokens, the relay probe key, the page's
// cookie, a form value, what the pages show) are gathered as the programs start, for the log scan.
#pragma once

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contract/credentials.h"
#include "internal/devplane/child_process.h"
#include "internal/devplane/data_folder.h"
#include "internal/devplane/enqueue.h"
#include "internal/devplane/sqlite.h"
#include "internal/devplane/store.h"
#include "internal/devplane/test_support.h"
#include "internal/platform/http_client.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/client.h"
#include "internal/runner/config.h"
#include "internal/testing/temp_dir.h"

#ifndef VANTORRA_BUILD_DIR
#error "VANTORRA_BUILD_DIR must name the build folder holding cmd/<program>/<program>"
#endif
#ifndef E2E_RUNNER_BINARY
#error "E2E_RUNNER_BINARY must name the runner program whose relay listens on a free port"
#endif

namespace vantorra::devplane::test {

using Seconds = std::chrono::seconds;

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The ids of the processes whose parent is `parent` (from /proc).
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadWhole(entry.path() / "stat");
    // pid (comm) state ppid ...: comm may hold blanks and parentheses, so read after the last ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Whether a process with this id exists and is not a zombie.
inline bool Alive(pid_t pid) {
  std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The connections to 127.0.0.1:`port` (/proc/net/tcp) in this state (hexadecimal, as the file
// writes it), with at least `queued` bytes waiting to be read.
inline bool Connection(int port, std::string_view wanted, unsigned long queued) {
  std::istringstream lines(ReadWhole("/proc/net/tcp"));
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues;
    f >> slot >> local >> remote >> state >> queues;
    std::size_t colon = local.find(':');
    std::size_t q = queues.find(':');
    if (colon == std::string::npos || q == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) != port || state != wanted) continue;
    if (std::stoul(queues.substr(q + 1), nullptr, 16) >= queued) return true;
  }
  return false;
}

// Whether a request to 127.0.0.1:`port` waits unread: an established connection with bytes in
// its receive queue, as when the server does not run.
inline bool RequestWaiting(int port) {
  return Connection(port, "01", 1);
}

// Whether a client gave up a request to 127.0.0.1:`port` that is still unanswered: the server's
// end of that connection waits to be closed (CLOSE_WAIT).
inline bool RequestAbandoned(int port) {
  return Connection(port, "08", 0);
}

// A person's browser at the runner's relay, reduced to what the relay needs: the exact Host and
// Origin, and the relay's cookie once redeemed.
struct RelayPerson {
  std::string relay;   // "127.0.0.1:<port>"
  std::string cookie;  // "relay_session=..."

  Result<platform::HttpClientReply> Post(std::string_view path, std::string body) const {
    platform::HttpClientRequest req{
        .method = "POST",
        .url = "http://" + relay + std::string(path),
        .headers = {{"Origin", "http://" + relay}, {"Content-Type", "application/json"}},
        .body = std::move(body)};
    if (!cookie.empty()) req.headers.emplace_back("Cookie", cookie);
    return platform::HttpDo(platform::Context::Background(), req, {.timeout = Seconds(10)},
                            1 << 20);
  }

  // A left click at (x, y) of the page's picture.
  Result<platform::HttpClientReply> Click(double x, double y) const {
    const std::string at = R"("x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y);
    return Post("/input", R"({"events":[{"type":"mouseMoved",)" + at +
                              R"(,"button":"none"},{"type":"mousePressed",)" + at +
                              R"(,"button":"left","buttons":1,"clickCount":1},)" +
                              R"({"type":"mouseReleased",)" + at +
                              R"(,"button":"left","buttons":0,"clickCount":1}]})");
  }
};

class System {
 public:
  struct Options {
    // How long after the click each page after the first takes to appear (0: at once).
    std::chrono::milliseconds page_delay{0};
    // The workflow Queue queues (a file of the source tree).
    std::string workflow = "examples/workflows/order-collection.json";
  };

  // A form value the demo page holds and a cookie it sets: neither may reach a log.
  static constexpr std::string_view kFormValue = "typed-c8e1f04b9d";
  static constexpr std::string_view kCookieValue = "cookie-5a9d27e3f1";
  // The relay probe key the runner starts with (32 bytes in hexadecimal).
  static constexpr std::string_view kProbeKey =
      "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

  explicit System(Options options) : options_(options) {
    std::filesystem::create_directories(Path("tmp"));
    CopySite();
    secrets_ = {
        std::string(kFormValue), std::string(kCookieValue), std::string(kProbeKey), "Ana Souza",
        "Marcos Teixeira",       "578120349911000101",      "578120349911000112"};
  }
  ~System() {
    // The runner first, so that it closes its session while the bridge still runs.
    runner_.reset();
    plane_.reset();
    bridge_.reset();
  }

  std::string Path(std::string_view name) const { return dir_.Path(std::string(name)); }
  std::string Data() const { return Path("data"); }
  std::string Credentials() const { return Path("agent-bridge.json"); }
  int PlanePort() const { return plane_port_; }

  // --- The programs ---------------------------------------------------------------------------

  // Starts a devbridge on a free port with a fresh token and waits for its credential file.
  void StartBridge() {
    std::error_code ignored;
    std::filesystem::remove(Credentials(), ignored);
    bridge_ = Start({Binary("devbridge"), "--sites", Path("sites"), "--credentials", Credentials()},
                    "devbridge");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Credentials()); }, Seconds(30)))
        << "devbridge did not start:\n"
        << Logs();
    contract::BridgeConfig config;
    ASSERT_TRUE(WaitFor(
        [&] { return static_cast<bool>(contract::ReadPrivateConfig(Credentials(), config)); },
        Seconds(5)));
    secrets_.push_back(config.Token);
  }

  // Starts devplane on its data folder: the first time on a free port, later on the port of
  // the previous start (the pairing file keeps naming it). Waits until it answers.
  void StartPlane() {
    std::vector<std::string> argv = {Binary("devplane"), "serve", "--data", Data()};
    if (plane_port_ == 0) {
      argv.push_back("--listen");
      argv.push_back("127.0.0.1:0");
    }
    plane_ = Start(std::move(argv), "devplane");
    runner::PairingConfig pairing;
    ASSERT_TRUE(WaitFor(
        [&] {
          return Log("devplane").find("devplane listening on") != std::string::npos &&
                 contract::ReadPrivateConfig(Data() + "/runner.json", pairing);
        },
        Seconds(30)))
        << "devplane did not start:\n"
        << Logs();
    std::size_t colon = pairing.ControlPlane.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    const int port = std::stoi(pairing.ControlPlane.substr(colon + 1));
    if (plane_port_ != 0) {
      ASSERT_EQ(port, plane_port_) << "devplane came back on another port";
    }
    plane_port_ = port;
    secrets_.push_back(pairing.Token);
    if (!store_) {
      Result<std::unique_ptr<Store>> store = Store::Open(Data() + "/devplane.db");
      ASSERT_TRUE(store) << store.error();
      store_ = std::move(*store);
    }
  }

  // Starts a runner paired with devplane and the bridge's credential file: the runner program
  // as built, its local relay on a free port of 127.0.0.1.
  void StartRunner() {
    runner_ = Start(
        {E2E_RUNNER_BINARY, "-config", Data() + "/runner.json", "-bridge-config", Credentials()},
        "runner");
    ASSERT_TRUE(
        WaitFor([&] { return Log("runner").find(" started") != std::string::npos; }, Seconds(30)))
        << "the runner did not start:\n"
        << Logs();
  }

  ChildProcess& Bridge() { return *bridge_; }
  ChildProcess& Plane() { return *plane_; }
  ChildProcess& Runner() { return *runner_; }
  pid_t BridgePid() const { return bridge_pid_; }
  pid_t RunnerPid() const { return runner_pid_; }
  pid_t PlanePid() const { return plane_pid_; }

  // The Chromium processes of the bridge's sessions (its direct children).
  std::vector<pid_t> Browsers() const { return ChildrenOf(bridge_pid_); }

  // The sessions the running bridge lists, or an error.
  Result<std::vector<runner::Session>> BridgeSessions() const {
    Result<runner::Client> client = runner::NewBridgeClient(Credentials());
    if (!client) return platform::Fail(std::move(client.error()));
    return runner::BridgeClient(std::move(*client)).Sessions(platform::Context::Background());
  }

  // Runs a devplane command on the data folder to its end; its status and output.
  int Devplane(std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), Binary("devplane"));
    args.insert(args.begin() + 2, {"--data", Data()});
    const std::string log = dir_.Path("command.out");
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
    int status = -1;
    {
      ChildProcess p(std::move(args), log);
      status = p.Wait(Seconds(20));
    }
    *output = ReadWhole(log);
    return status;
  }

  // Remembers a secret a case learnt (a relay token, a cookie) for the log scan.
  void AddSecret(std::string secret) { secrets_.push_back(std::move(secret)); }

  // --- The database ---------------------------------------------------------------------------

  // Queues the demo order collection for the demo account, as `devplane enqueue` does.
  std::string Queue() {
    Result<DataFolder> data = DataFolder::Open(Data(), false);
    EXPECT_TRUE(data) << data.error();
    Result<SigningKey> key = data->LoadKey();
    EXPECT_TRUE(key) << key.error();
    Result<operations::Workflow> w = ReadWorkflowFile(SourcePath(options_.workflow));
    EXPECT_TRUE(w) << w.error();
    Result<NewTask> task =
        PrepareTask(*key, *w, {.account = "1", .origin = std::string(kOrigin), .now = Time::Now()});
    EXPECT_TRUE(task) << task.error();
    Result<std::string> id = store_->Enqueue(*task);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  TaskRow Task(const std::string& id) const {
    Result<TaskRow> t = store_->Task(id);
    return t ? *t : TaskRow{};
  }
  std::int64_t PagesStored(const std::string& id) const {
    Result<CollectionSummary> s = store_->Summary(id);
    return s ? s->Pages : -1;
  }
  bool Ended(const std::string& id) const {
    TaskRow t = Task(id);
    return t.status == "completed" || t.status == "failed";
  }
  bool HasReport(const std::string& id, std::string_view kind) const {
    Result<std::vector<ReportRow>> reports = store_->Reports(id);
    return reports && std::ranges::count(*reports, kind, &ReportRow::kind) > 0;
  }

  // Whether a report of this kind followed the task's first page report.
  bool ReportAfterFirstPage(const std::string& id, std::string_view kind) const {
    Result<std::vector<ReportRow>> reports = store_->Reports(id);
    if (!reports) return false;
    auto page = std::ranges::find(*reports, "page", &ReportRow::kind);
    return page != reports->end() && std::find_if(page, reports->end(), [&](const ReportRow& r) {
                                       return r.kind == kind;
                                     }) != reports->end();
  }

  // The task's human case, if any.
  Result<std::optional<HumanCase>> Case(const std::string& id) const { return store_->Case(id); }

  // Whether the task's failed step waits for a person.
  bool WaitsForAPerson(const std::string& id) const {
    Result<std::optional<HumanCase>> c = store_->Case(id);
    return c && *c && (*c)->status == "needs_human";
  }

  // Whether the runner reported this handoff event for the task.
  bool HasHandoffEvent(const std::string& id, std::string_view event) const {
    Result<std::vector<ReportRow>> reports = store_->Reports(id);
    return reports && std::ranges::any_of(*reports, [&](const ReportRow& r) {
             return r.kind == "handoff-event" && r.request.HandoffEvent == event;
           });
  }

  // Ends the task's lease in the database, as a control plane that gave the task up would.
  void ExpireLease(const std::string& id) {
    Result<std::unique_ptr<Database>> db = Database::Open(Data() + "/devplane.db");
    ASSERT_TRUE(db) << db.error();
    Result<Statement> st =
        (*db)->Prepare("UPDATE leases SET expires_ms = 1 WHERE task_id = ?1 AND ended_ms IS NULL");
    ASSERT_TRUE(st) << st.error();
    st->Bind(1, id);
    Result<void> run = st->Run();
    ASSERT_TRUE(run) << run.error();
  }

  // The collection is stored once: twelve distinct orders on pages 1 to 3, each page once, and
  // a complete summary whose receipt the runner sent.
  void ExpectCollectedOnce(const std::string& id) const {
    Result<std::vector<RecordRow>> records = store_->Records(id);
    Result<CollectionSummary> summary = store_->Summary(id);
    ASSERT_TRUE(records && summary);
    EXPECT_TRUE(summary->Complete);
    EXPECT_EQ(summary->Pages, 3);
    EXPECT_EQ(summary->Count, 12);
    std::set<std::string> ids;
    std::map<std::int64_t, int> per_page;
    for (const RecordRow& r : *records) {
      EXPECT_TRUE(ids.insert(r.id).second) << "order " << r.id << " twice";
      ++per_page[r.page];
    }
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(per_page, (std::map<std::int64_t, int>{{1, 5}, {2, 5}, {3, 2}}));
  }

  // How the task ended: "completed", the code it failed with, or "" while it runs.
  std::string EndOf(const std::string& id) const {
    TaskRow t = Task(id);
    if (t.status == "completed") return t.status;
    return t.status == "failed" ? t.error_code : std::string();
  }

  // No session is left open: the bridge lists none and runs no browser, and nothing is left in
  // the programs' temporary folder (staged uploads, browser profiles) but the profiles of a
  // bridge that was killed (`killed_profiles` of them at most).
  void ExpectNothingLeft(std::size_t killed_profiles = 0) const {
    EXPECT_TRUE(WaitFor(
        [&] {
          Result<std::vector<runner::Session>> open = BridgeSessions();
          return open && open->empty();
        },
        Seconds(15)))
        << "a session is still open\n"
        << Logs();
    EXPECT_TRUE(WaitFor([&] { return Browsers().empty(); }, Seconds(15))) << "a browser still runs";
    for (pid_t pid : browsers_seen_) {
      EXPECT_TRUE(WaitFor([&] { return !Alive(pid); }, Seconds(15)))
          << "browser " << pid << " outlived its bridge";
    }
    std::size_t profiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Path("tmp"))) {
      const std::string name = entry.path().filename();
      if (name.starts_with("vantorra-chromium-") || name.starts_with("org.chromium.Chromium.")) {
        ++profiles;
      } else {
        ADD_FAILURE() << "left behind: " << name;
      }
    }
    // A killed bridge's browser leaves its profile and its singleton socket folder.
    EXPECT_LE(profiles, 2 * killed_profiles) << "browser profiles left behind";
  }

  // Remembers the bridge's browsers now, so that ExpectNothingLeft checks that they end even
  // when their bridge was killed.
  void NoteBrowsers() {
    for (pid_t pid : Browsers())
      browsers_seen_.insert(pid);
  }

  // The logs that hold a secret this case knows, each with the length of the secret (never
  // the secret itself, which a failure message would show).
  std::vector<std::string> LogsWithSecrets() const {
    std::vector<std::string> found;
    if (!std::filesystem::exists(LogDir())) return found;
    for (const auto& entry : std::filesystem::directory_iterator(LogDir())) {
      const std::string text = ReadWhole(entry.path());
      for (const std::string& secret : secrets_) {
        if (!secret.empty() && text.find(secret) != std::string::npos) {
          found.push_back(entry.path().filename().string() + " (a secret of " +
                          std::to_string(secret.size()) + " bytes)");
        }
      }
    }
    return found;
  }

  // No secret this case knows appears in any line of any program's log.
  void ExpectNoSecretInLogs() const {
    EXPECT_GE(secrets_.size(), 9u) << "the tokens were not all gathered";
    EXPECT_THAT(LogsWithSecrets(), ::testing::IsEmpty());
  }

  // The folder of the programs' logs.
  std::string LogDir() const { return dir_.Path("logs"); }

  // --- Waiting and logs -----------------------------------------------------------------------

  // Polls `condition` every 20 ms until it holds (true) or `limit` has passed (false).
  static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The last log of a program ("runner", "devplane", "devbridge").
  std::string Log(std::string_view program) const {
    auto it = starts_.find(std::string(program));
    if (it == starts_.end()) return "";
    return ReadWhole(LogPath(program, it->second));
  }

  // Every log, named, for a failure message.
  std::string Logs() const {
    std::string out;
    for (const auto& [program, count] : starts_) {
      for (int i = 1; i <= count; ++i) {
        out += "--- " + program + "-" + std::to_string(i) + "\n" + ReadWhole(LogPath(program, i));
      }
    }
    return out;
  }

 private:
  static std::string Binary(std::string_view program) {
    return std::string(VANTORRA_BUILD_DIR) + "/cmd/" + std::string(program) + "/" +
           std::string(program);
  }
  std::string LogPath(std::string_view program, int n) const {
    return LogDir() + "/" + std::string(program) + "-" + std::to_string(n) + ".log";
  }

  std::unique_ptr<ChildProcess> Start(std::vector<std::string> argv, const std::string& program) {
    std::filesystem::create_directories(LogDir());
    const int n = ++starts_[program];
    // The child's environment: this process's, with its own TMPDIR and the probe key.
    const char* tmp = std::getenv("TMPDIR");
    const std::optional<std::string> saved = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("TMPDIR", Path("tmp").c_str(), 1);
    ::setenv("VANTORRA_RELAY_PROBE_KEY", std::string(kProbeKey).c_str(), 1);
    auto child = std::make_unique<ChildProcess>(std::move(argv), LogPath(program, n));
    ::unsetenv("VANTORRA_RELAY_PROBE_KEY");
    if (saved) {
      ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    if (program == "devbridge") bridge_pid_ = child->Pid();
    if (program == "runner") runner_pid_ = child->Pid();
    if (program == "devplane") plane_pid_ = child->Pid();
    return child;
  }

  // The demo seller site, its order list changed in three ways: every page after the first
  // appears `page_delay` after the click, the page sets a cookie, and the search field holds a
  // value.
  void CopySite() {
    std::filesystem::copy(SourcePath("testdata/sites"), Path("sites"),
                          std::filesystem::copy_options::recursive);
    const std::string file = Path("sites") + "/seller-br.tiktok.com/order/orders.js";
    std::string text = ReadWhole(file);
    // go(to) ends by showing the page; that is what waits.
    std::size_t at = text.find("function go(to) {");
    const std::string show = "  page = to;\n  render();\n}";
    at = at == std::string::npos ? at : text.find(show, at);
    ASSERT_NE(at, std::string::npos) << "the demo order list changed";
    text.replace(at, show.size(),
                 "  setTimeout(() => {\n    page = to;\n    render();\n  }, " +
                     std::to_string(options_.page_delay.count()) + ");\n}");
    text += "\ndocument.cookie = 'sid=" + std::string(kCookieValue) + "; path=/';\n";
    text += "document.getElementById('order-search').value = '" + std::string(kFormValue) + "';\n";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  Options options_;
  vantorra::testing::TempDir dir_;
  std::map<std::string, int> starts_;
  std::vector<std::string> secrets_;
  std::set<pid_t> browsers_seen_;
  int plane_port_ = 0;
  pid_t bridge_pid_ = -1, runner_pid_ = -1, plane_pid_ = -1;
  std::unique_ptr<Store> store_;
  std::unique_ptr<ChildProcess> bridge_, plane_, runner_;
};

}  // namespace vantorra::devplane::test
