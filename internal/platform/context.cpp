// Context state, the ending protocol and the process's one timer thread.
//
// Locking: every ContextState has its own `mu`; the timer service has its own. No code path
// holds two of them at once except creation, which schedules a deadline (timer mu) under the
// new context's own mu before anyone else can end it. Callbacks always run with no lock held,
// and std::function objects are destroyed with no lock held (they may own other contexts whose
// destruction takes their parent's lock).
#include "internal/platform/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/thread.h"

namespace vantorra::platform {

namespace {

Clock::time_point SaturatingAdd(Clock::time_point t, Clock::duration d) {
  if (d > Clock::duration::zero() && t > Clock::time_point::max() - d) {
    return Clock::time_point::max();
  }
  if (d < Clock::duration::zero() && t < Clock::time_point::min() - d) {
    return Clock::time_point::min();
  }
  return t + d;
}

// Set once the timer service has been destroyed at process exit; contexts alive after that
// lose their timers (their deadline still counts for Done, Err and every wait).
std::atomic<bool> timers_gone{false};

}  // namespace

namespace detail {

struct ContextState {
  explicit ContextState(bool can_end_in) : can_end(can_end_in) {}
  ~ContextState();

  ContextState(const ContextState&) = delete;
  ContextState& operator=(const ContextState&) = delete;

  bool Done() const {
    if (done.load(std::memory_order_acquire)) return true;
    return deadline && Clock::now() >= *deadline;
  }

  Result<void> Err() const {
    std::lock_guard lock(mu);
    if (err) return Fail(*err);
    if (deadline && Clock::now() >= *deadline) {
      return Fail(std::string(kContextDeadlineExceeded));
    }
    return {};
  }

  // Waits until the context ends or `until` passes (whichever is first); true when it ended.
  bool WaitUntil(Clock::time_point until) const {
    if (deadline && *deadline < until) until = *deadline;
    std::unique_lock lock(mu);
    if (until == Clock::time_point::max()) {
      done_cv.wait(lock, [&] { return err.has_value(); });
    } else {
      done_cv.wait_until(lock, until, [&] { return err.has_value(); });
    }
    lock.unlock();
    return Done();
  }

  // Registers `fn` and returns its id, or returns 0 without registering (and without running
  // it) when the context has already ended.
  std::uint64_t AddHook(std::function<void()>& fn) {
    std::lock_guard lock(mu);
    if (err) return 0;
    std::uint64_t id = next_hook_id++;
    hooks.emplace(id, std::move(fn));
    return id;
  }

  // Unregisters hook `id` without waiting for a run in progress.
  void RemoveHook(std::uint64_t id) {
    std::function<void()> dropped;
    {
      std::lock_guard lock(mu);
      auto it = hooks.find(id);
      if (it == hooks.end()) return;
      dropped = std::move(it->second);
      hooks.erase(it);
    }
  }

  // Unregisters hook `id`; if it is running on another thread, waits until it returns.
  void RemoveHookAndWait(std::uint64_t id) {
    std::function<void()> dropped;
    std::unique_lock lock(mu);
    if (auto it = hooks.find(id); it != hooks.end()) {
      dropped = std::move(it->second);
      hooks.erase(it);
      lock.unlock();
      return;
    }
    if (running_hook == id && running_thread != std::this_thread::get_id()) {
      hook_cv.wait(lock, [&] { return running_hook != id; });
    }
  }

  // Ends the context with `code` (the first end wins; later calls do nothing), then runs the
  // callbacks in registration order on this thread.
  void End(std::string_view code);

  const bool can_end;
  // The effective deadline: the earlier of this context's own and its parent's. Immutable.
  std::optional<Clock::time_point> deadline;
  // Kept alive so that the registration below can be removed. Immutable after creation.
  std::shared_ptr<ContextState> parent;

  mutable std::mutex mu;
  mutable std::condition_variable done_cv;               // signalled once, when err is set
  std::condition_variable hook_cv;                       // signalled after each callback returns
  std::atomic<bool> done{false};                         // mirrors err.has_value(); read without mu
  std::optional<Error> err;                              // guarded by mu
  std::map<std::uint64_t, std::function<void()>> hooks;  // guarded by mu
  std::uint64_t next_hook_id = 1;                        // guarded by mu
  std::uint64_t running_hook = 0;                        // guarded by mu
  std::thread::id running_thread;                        // guarded by mu
  std::uint64_t parent_hook = 0;  // guarded by mu; the registration on `parent`
  std::uint64_t timer_id = 0;     // guarded by mu; 0 when no timer is pending
  Clock::time_point timer_at;     // guarded by mu
};

}  // namespace detail

using detail::ContextState;

namespace {

// One thread that ends contexts at their deadlines. Started by the first deadline; stopped and
// joined when the process exits (function-local static). Entries hold weak references, so a
// pending deadline never keeps a context alive, and an ended or destroyed context removes its
// entry at once.
class TimerService {
 public:
  TimerService() = default;
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  ~TimerService() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    timers_gone.store(true);
  }

  // Returns the entry's id, or 0 when the service has stopped or its thread cannot start
  // (then `*unavailable` is set).
  std::uint64_t Schedule(Clock::time_point at, std::weak_ptr<ContextState> target,
                         bool* unavailable) {
    std::lock_guard lock(mu_);
    if (stopping_) return 0;
    if (!thread_.joinable()) {
      Result<std::thread> started = StartThread([this] { Loop(); });
      if (!started) {
        *unavailable = true;
        return 0;
      }
      thread_ = std::move(*started);
    }
    std::uint64_t id = next_id_++;
    auto [it, inserted] = queue_.emplace(Key{at, id}, std::move(target));
    (void)inserted;
    if (it == queue_.begin()) cv_.notify_all();
    return id;
  }

  void Cancel(Clock::time_point at, std::uint64_t id) {
    std::weak_ptr<ContextState> dropped;
    std::lock_guard lock(mu_);
    auto it = queue_.find(Key{at, id});
    if (it == queue_.end()) return;
    dropped = std::move(it->second);
    queue_.erase(it);
  }

  std::size_t Pending() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  void Loop() {
    std::vector<std::weak_ptr<ContextState>> due;
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      Clock::time_point first = queue_.begin()->first.first;
      if (Clock::now() < first) {
        cv_.wait_until(lock, first);
        continue;
      }
      Clock::time_point now = Clock::now();
      while (!queue_.empty() && queue_.begin()->first.first <= now) {
        due.push_back(std::move(queue_.begin()->second));
        queue_.erase(queue_.begin());
      }
      lock.unlock();
      for (auto& target : due) {
        if (auto state = target.lock()) state->End(kContextDeadlineExceeded);
      }
      due.clear();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;                             // guarded by mu_
  std::uint64_t next_id_ = 1;                         // guarded by mu_
  std::map<Key, std::weak_ptr<ContextState>> queue_;  // guarded by mu_
  std::thread thread_;                                // started under mu_; joined by the destructor
};

TimerService& Timers() {
  static TimerService service;
  return service;
}

void CancelTimer(Clock::time_point at, std::uint64_t id) {
  if (id != 0 && !timers_gone.load()) Timers().Cancel(at, id);
}

}  // namespace

namespace detail {

ContextState::~ContextState() {
  // Nobody else holds this state, so no lock is needed; a context that ended already removed
  // both registrations in End.
  if (err) return;
  if (parent && parent_hook != 0) parent->RemoveHook(parent_hook);
  CancelTimer(timer_at, timer_id);
}

void ContextState::End(std::string_view code) {
  std::uint64_t parent_id = 0;
  std::uint64_t timer = 0;
  Clock::time_point at;
  {
    std::lock_guard lock(mu);
    if (err) return;
    // Once the deadline has passed, Done and Err already report it; keep the code they gave.
    if (deadline && Clock::now() >= *deadline) code = kContextDeadlineExceeded;
    err.emplace(std::string(code));
    done.store(true, std::memory_order_release);
    parent_id = std::exchange(parent_hook, 0);
    timer = std::exchange(timer_id, 0);
    at = timer_at;
  }
  done_cv.notify_all();
  if (parent && parent_id != 0) parent->RemoveHook(parent_id);
  CancelTimer(at, timer);

  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      if (hooks.empty()) break;
      auto it = hooks.begin();
      running_hook = it->first;
      running_thread = std::this_thread::get_id();
      fn = std::move(it->second);
      hooks.erase(it);
    }
    fn();
    fn = nullptr;
    {
      std::lock_guard lock(mu);
      running_hook = 0;
      running_thread = std::thread::id();
    }
    hook_cv.notify_all();
  }
}

}  // namespace detail

struct ContextFactory {
  static const std::shared_ptr<ContextState>& StateOf(const Context& ctx) { return ctx.state_; }

  static WithCancelResult Make(const Context& parent,
                               std::optional<Clock::time_point> own_deadline) {
    const std::shared_ptr<ContextState>& p = parent.state_;
    auto child = std::make_shared<ContextState>(true);
    child->deadline = p->deadline;
    bool own_timer = false;
    if (own_deadline && (!child->deadline || *own_deadline < *child->deadline)) {
      child->deadline = own_deadline;
      own_timer = true;
    }
    WithCancelResult result{Context(child), CancelFunc(child)};

    if (child->deadline && Clock::now() >= *child->deadline) {
      child->End(kContextDeadlineExceeded);
      return result;
    }
    if (p->can_end) {
      child->parent = p;
      std::weak_ptr<ContextState> weak = child;
      std::function<void()> propagate = [weak, p_raw = p.get()] {
        auto c = weak.lock();
        if (!c) return;
        std::string code;
        {
          std::lock_guard lock(p_raw->mu);
          code = p_raw->err ? p_raw->err->code() : std::string(kContextCanceled);
        }
        c->End(code);
      };
      std::uint64_t id = p->AddHook(propagate);
      if (id == 0) {
        child->End(CodeOf(p->Err()));
        return result;
      }
      std::lock_guard lock(child->mu);
      if (child->err) {
        // Ended by the parent in the meantime; its hook has already been taken off the list.
        return result;
      }
      child->parent_hook = id;
    }
    if (own_timer) {
      bool unwatched = false;
      {
        std::lock_guard lock(child->mu);
        if (!child->err && !timers_gone.load()) {
          child->timer_at = *child->deadline;
          child->timer_id = Timers().Schedule(child->timer_at, child, &unwatched);
        }
      }
      // A deadline nobody can watch ends the context now rather than never.
      if (unwatched) child->End(kContextDeadlineExceeded);
    }
    return result;
  }
};

// --- Context ---

Context Context::Background() {
  static const std::shared_ptr<ContextState> background = std::make_shared<ContextState>(false);
  return Context(background);
}

bool Context::Done() const {
  return state_->Done();
}

Result<void> Context::Err() const {
  return state_->Err();
}

std::optional<Clock::time_point> Context::Deadline() const {
  return state_->deadline;
}

std::optional<Clock::duration> Context::Remaining() const {
  if (!state_->deadline) return std::nullopt;
  Clock::duration left = *state_->deadline - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

void Context::Wait() const {
  state_->WaitUntil(Clock::time_point::max());
}

bool Context::WaitFor(Clock::duration d) const {
  return state_->WaitUntil(SaturatingAdd(Clock::now(), d));
}

DoneHook Context::OnDone(std::function<void()> fn) const {
  DoneHook hook;
  if (!fn || !state_->can_end) return hook;  // Background never ends: the callback never runs.
  std::uint64_t id = state_->AddHook(fn);
  if (id == 0) {
    fn();
    return hook;
  }
  hook.state_ = state_;
  hook.id_ = id;
  return hook;
}

// --- DoneHook ---

DoneHook::DoneHook(DoneHook&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

DoneHook& DoneHook::operator=(DoneHook&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

DoneHook::~DoneHook() {
  Reset();
}

void DoneHook::Reset() {
  if (state_) state_->RemoveHookAndWait(id_);
  state_.reset();
  id_ = 0;
}

// --- CancelFunc and constructors ---

void CancelFunc::operator()() const {
  if (state_) state_->End(kContextCanceled);
}

WithCancelResult WithCancel(const Context& parent) {
  return ContextFactory::Make(parent, std::nullopt);
}

WithCancelResult WithDeadline(const Context& parent, Clock::time_point deadline) {
  return ContextFactory::Make(parent, deadline);
}

WithCancelResult WithTimeout(const Context& parent, Clock::duration timeout) {
  return ContextFactory::Make(parent, SaturatingAdd(Clock::now(), timeout));
}

Result<void> pause(const Context& ctx, Clock::duration d) {
  if (d > Clock::duration::zero()) ctx.WaitFor(d);
  return ctx.Err();
}

namespace detail {

std::size_t RegisteredHooksForTesting(const Context& ctx) {
  const auto& state = ContextFactory::StateOf(ctx);
  std::lock_guard lock(state->mu);
  return state->hooks.size();
}

std::size_t PendingTimersForTesting() {
  return timers_gone.load() ? 0 : Timers().Pending();
}

}  // namespace detail

}  // namespace vantorra::platform
