// The DevTools frame reader: the browser's end of the pipe is played from the input. Two calls
// (ids 1 and 2) wait for their replies while the input arrives in chunks of sizes the first
// byte chooses, then the pipe ends. For every input the connection agrees with a plain reading
// of the same bytes (NUL-terminated JSON objects; a trailing unterminated message is never
// read):
//   - each call gets the first reply that carries its id: its result, or "cdp_command_failed"
//     with the error's message; a call without a reply fails with "browser_closed";
//   - every other message with a method is one event, delivered in order, and the listener
//     hears of the end exactly once, after the last event.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/chromium/connection.h"
#include "internal/platform/context.h"
#include "internal/platform/json.h"

namespace {

namespace chromium = vantorra::chromium;
namespace json = vantorra::platform::json;
using vantorra::platform::Context;
using vantorra::platform::Result;

// Serves `bytes` in chunks once both calls were written, then ends like a closed pipe.
class ScriptedPipe : public chromium::PipeStream {
 public:
  ScriptedPipe(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}

  Result<void> Write(std::string_view message) override {
    std::lock_guard lock(mu_);
    if (interrupted_) {
      return std::unexpected(vantorra::platform::Error(std::string(chromium::kPipeClosed)));
    }
    FUZZ_CHECK(message.ends_with('\0'), "a message without its NUL");
    Result<json::Value> sent = json::Parse(message.substr(0, message.size() - 1));
    FUZZ_CHECK(sent && sent->Find("id") && sent->Find("method"), "a malformed command");
    ids_.emplace_back(sent->Find("method")->AsString(),
                      static_cast<int>(sent->Find("id")->AsInt()));
    ++writes_;
    cv_.notify_all();
    return {};
  }
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return writes_ >= 2 || interrupted_; });
    if (interrupted_ || at_ == bytes_.size()) {
      ended_ = true;
      cv_.notify_all();
      return std::size_t{0};
    }
    std::size_t n = std::min({chunk_, size, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  // Waits until a Read has found the end of the bytes.
  void WaitEnd() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
  }
  // The id the command `method` was sent with, 0 when it was not sent.
  int IdOf(std::string_view method) {
    std::lock_guard lock(mu_);
    for (const auto& [m, id] : ids_) {
      if (m == method) return id;
    }
    return 0;
  }
  void Interrupt() override {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
  int writes_ = 0;
  std::vector<std::pair<std::string, int>> ids_;
  bool interrupted_ = false;
  bool ended_ = false;
};

class Listener : public chromium::EventListener {
 public:
  void OnEvent(const chromium::Event& e) override {
    std::lock_guard lock(mu_);
    FUZZ_CHECK(closed_ == 0, "an event after the end");
    methods_.push_back(e.method);
  }
  void OnClosed() override {
    std::lock_guard lock(mu_);
    ++closed_;
  }
  std::vector<std::string> methods() {
    std::lock_guard lock(mu_);
    return methods_;
  }
  int closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> methods_;
  int closed_ = 0;
};

// What a call with `id` should get, read plainly from the messages.
struct Expected {
  std::optional<Result<json::Value>> replies[2];
  std::vector<std::string> methods;
};

Expected ReadPlainly(std::string_view bytes) {
  Expected want;
  for (std::size_t end; (end = bytes.find('\0')) != std::string_view::npos;) {
    Result<json::Value> message = json::Parse(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (!message || !message->IsObject()) continue;
    const json::Value* id = message->Find("id");
    if (id != nullptr && id->kind() == json::Value::Kind::kInt) {
      const std::int64_t n = id->AsInt();
      if (n != 1 && n != 2) continue;
      std::optional<Result<json::Value>>& slot = want.replies[n - 1];
      if (slot) continue;
      const json::Value* error = message->Find("error");
      const json::Value* result = message->Find("result");
      if (error != nullptr && !error->IsNull()) {
        const json::Value* m = error->Find("message");
        slot = std::unexpected(vantorra::platform::Error(std::string(chromium::kCommandFailed),
                                                         m && m->IsString() ? m->AsString() : ""));
      } else if (result != nullptr && result->IsObject()) {
        slot = *result;
      } else {
        slot = json::Value(json::Object{});
      }
      continue;
    }
    const json::Value* method = message->Find("method");
    if (method != nullptr && method->IsString()) want.methods.push_back(method->AsString());
  }
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorra::fuzz::FuzzInput in(data, size);
  const std::size_t chunk = 1 + in.Byte() % 32 * 8;
  const std::string_view bytes = in.Rest();
  const Expected want = ReadPlainly(bytes);

  ScriptedPipe pipe(bytes, chunk);
  Listener listener;
  std::optional<Result<json::Value>> got[2];
  {
    chromium::Connection cdp(pipe, listener);
    cdp.Start();
    std::thread calls[2];
    for (int k = 0; k < 2; ++k) {
      calls[k] = std::thread([&, k] {
        got[k] = cdp.Call(Context::Background(), k == 0 ? "Test.first" : "Test.second");
      });
    }
    for (std::thread& t : calls)
      t.join();
    // Both calls may have their replies before the rest arrives: the reader is let run to the
    // pipe's end before Shutdown, so that every message is read.
    pipe.WaitEnd();
  }
  FUZZ_CHECK(listener.closed() == 1, "the end was not heard exactly once");
  FUZZ_CHECK(listener.methods() == want.methods, "the events differ from the messages");
  for (int k = 0; k < 2; ++k) {
    const int id = pipe.IdOf(k == 0 ? "Test.first" : "Test.second");
    FUZZ_CHECK(id == 1 || id == 2, "a call was not written");
    const Result<json::Value>& r = *got[k];
    const std::optional<Result<json::Value>>& w = want.replies[id - 1];
    if (!w) {
      FUZZ_CHECK(!r && r.error().code() == chromium::kBrowserClosed,
                 "a call without reply ended otherwise");
      continue;
    }
    FUZZ_CHECK(r.has_value() == w->has_value(), "a reply was read differently");
    if (r) {
      FUZZ_CHECK(*r == **w, "a call got another result");
    } else {
      FUZZ_CHECK(r.error().code() == w->error().code() && r.error().detail() == w->error().detail(),
                 "a call got another error");
    }
  }
  return 0;
}
