/*
 * Runs one child at a time and records how it ends. Start spawns the child with a fresh key, hands
 * it to a watcher thread and only then records it. The watcher waits without the lock, then clears
 * the child and key, sets the final state and closes a channel that wakes Stop. Stop, the
 * destructor and the end of the start's context only send the kill; the recording is left to the
 * watcher, which uses the stopping flag and the context to tell a wanted end from a failure.
 */
#include "internal/workbench/runner_process.h"

#include <utility>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/thread.h"

namespace vantorra::workbench {

namespace {

bool absolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace

RunnerProcess::RunnerProcess(RunnerSettings settings,
                             std::optional<std::vector<std::string>> environment)
    : Path(std::move(settings.Path)),
      Config(std::move(settings.Config)),
      BridgeConfig(std::move(settings.BridgeConfig)),
      Version(std::move(settings.Version)),
      environment_(std::move(environment)) {}

RunnerProcess::~RunnerProcess() {
  std::thread watcher;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (child_) (void)child_->Kill();
    // The thread is moved out and joined after the lock is released, because the watcher needs the
    // lock to record the end; joining under it would deadlock.
    watcher = std::move(watcher_);
  }
  if (watcher.joinable()) watcher.join();
  kill_on_done_.Reset();
}

Result<void> RunnerProcess::Start(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (auto alive = ctx.Err(); !alive) return alive;
  if (child_) {
    if (stopping_) return platform::Fail("runner_stopping");
    return {};
  }
  // The path and key checks come before any state is touched, so a refusal leaves the last
  // recorded state and error as they were.
  if (!absolute(Path) || !absolute(Config)) return platform::Fail("runner_absolute_paths_required");
  std::vector<std::string> args{"-config", Config};
  if (!BridgeConfig.empty()) {
    if (!absolute(BridgeConfig)) return platform::Fail("bridge_config_absolute_path_required");
    args.push_back("-bridge-config");
    args.push_back(BridgeConfig);
  }
  Result<std::string> key = platform::RandomBytes(32);
  if (!key) return platform::Fail("relay_probe_key_unavailable");

  // The previous child's watcher has recorded its end (no child is recorded), so it is done
  // with the lock; join it before the next one starts.
  if (watcher_.joinable()) watcher_.join();
  kill_on_done_.Reset();

  std::vector<std::string> env = platform::WithoutVariable(
      environment_ ? *environment_ : platform::CurrentEnvironment(), kRelayProbeKeyVariable);
  env.push_back(std::string(kRelayProbeKeyVariable) + "=" + platform::HexEncode(*key));
  Result<std::unique_ptr<platform::ChildProcess>> spawned =
      platform::ChildProcess::Spawn({.path = Path, .args = std::move(args), .environment = env});
  platform::Cleanse(env.back());
  // Shared by both failures after the key has been placed in the environment: wipes the key and
  // records "failed", while the caller keeps the cause's detail.
  auto failed = [&](const Error& why) {
    platform::Cleanse(*key);
    state_ = std::string(kStateFailed);
    error_code_ = "runner_start_failed";
    return platform::Fail("runner_start_failed", why.detail());
  };
  if (!spawned) return failed(spawned.error());
  std::shared_ptr<platform::ChildProcess> child(std::move(*spawned));
  done_ = std::make_shared<platform::Channel<int>>(1);
  // If the child exits at once, the watcher still blocks on the lock Start holds, so it finds the
  // child recorded when it compares.
  Result<std::thread> watcher =
      platform::StartThread([this, child, ctx, done = done_] { watch(child, ctx, done); });
  if (!watcher) {
    // Without its watcher nobody would record the child's end: it does not run at all.
    (void)child->Kill();
    (void)child->Wait();
    return failed(watcher.error());
  }
  watcher_ = std::move(*watcher);
  child_ = std::move(child);
  key_ = std::move(*key);
  stopping_ = false;
  error_code_.clear();
  state_ = std::string(kStateStarting);
  started_ = Time::Now();
  // The hook holds a weak reference, so it does not keep an ended child alive, and it takes no
  // lock of this class.
  std::weak_ptr<platform::ChildProcess> weak = child_;
  kill_on_done_ = ctx.OnDone([weak] {
    if (auto child = weak.lock()) (void)child->Kill();
  });
  return {};
}

void RunnerProcess::watch(std::shared_ptr<platform::ChildProcess> child, Context ctx,
                          std::shared_ptr<platform::Channel<int>> done) {
  platform::ExitStatus status = child->Wait();
  {
    std::lock_guard lock(mu_);
    if (child_ == child) {
      // A killed child has no successful status, so the flag and the context decide: exit 3 on its
      // own is "failed", the same status after Stop is "stopped".
      const bool failed = !status.Success() && !stopping_ && !ctx.Done();
      child_.reset();
      platform::Cleanse(key_);
      key_.clear();
      state_ = std::string(failed ? kStateFailed : kStateStopped);
      error_code_ = failed ? "runner_exited" : "";
    }
  }
  // Closed only after the state is recorded, so a Stop that wakes up finds no child.
  done->Close();
}

Result<Component> RunnerProcess::Status(const Context&) {
  std::lock_guard lock(mu_);
  Component c = runnerComponent();
  c.Version = Version;
  if (state_.empty()) {
    c.State = std::string(kStateStopped);
  } else if (child_ && state_ == kStateStarting) {
    c.State = std::string(kStateReady);
  } else {
    c.State = state_;
  }
  c.LastSeen = started_;
  c.ErrorCode = error_code_;
  return c;
}

Result<void> RunnerProcess::Stop(const Context& ctx) {
  std::shared_ptr<platform::Channel<int>> done;
  {
    std::lock_guard lock(mu_);
    if (!child_) return {};
    stopping_ = true;
    // A child that has already finished is no error here: its watcher may not have recorded the
    // end yet, so Stop still waits for it.
    if (auto killed = child_->Kill(); !killed && killed.error() != platform::kProcessFinished) {
      stopping_ = false;
      return platform::Fail("runner_stop_failed", killed.error().detail());
    }
    done = done_;
  }
  Result<int> ended = done->Receive(ctx);
  // No value is ever sent on the channel, so "closed" is the expected outcome and other errors
  // come from the wait itself.
  if (!ended && ended.error() != platform::kChannelClosed) return platform::Fail(ended.error());
  return {};
}

std::optional<std::string> RunnerProcess::relayProbeKey() const {
  std::lock_guard lock(mu_);
  if (!child_) return std::nullopt;
  return key_;
}

int RunnerProcess::ChildIDForTesting() const {
  std::lock_guard lock(mu_);
  return child_ ? child_->Id() : 0;
}

}  // namespace vantorra::workbench
