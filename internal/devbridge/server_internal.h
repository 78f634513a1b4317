// What the bridge's handler sources share beside the request records (requests.h): the state of
// one launched session, the limits, and the helpers that read files and bound operations.
// Private to internal/devbridge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/devbridge/handoff.h"
#include "internal/devbridge/requests.h"
#include "internal/devbridge/server.h"
#include "internal/platform/context.h"

namespace vantorra::devbridge {

struct Server::Session {
  explicit Session(platform::Clock::duration handoff_second) : handoff(handoff_second) {}

  std::string id{};
  std::int64_t account = 0;
  bool login_authorized = false;
  std::vector<std::string> allowed_scripts{};  // the launch's allowed_script_sha256
  std::string profile_id{};
  std::unique_ptr<chromium::Browser> browser{};
  // Serialises the operations that drive the browser, so that each one sees the page the
  // previous one left. Reads (session, tab list, egress) do not take it.
  std::mutex mu;
  std::mutex url_mu;
  std::string last_url = "about:blank";  // guarded by url_mu
  // Who drives the session, its handoff and events, and the recording (handoff.h).
  SessionHandoff handoff;
  Recorder recorder;
  // The taps that follow the page's navigations; declared after the browser, so gone before it.
  std::vector<std::unique_ptr<chromium::EventTap>> taps{};
};

namespace detail {

// The policy version of development sessions, and the exit address their synthetic proofs
// name: nothing leaves the machine, so the loopback address stands for it.
inline constexpr std::string_view kPolicyVersion = "devbridge.v1";
inline constexpr std::string_view kSyntheticExitAddress = "127.0.0.1";

inline constexpr std::uintmax_t kMaxUploadBytes = std::uintmax_t{64} << 20;
inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} << 20;

// A child context limited to `timeout`, released when the scope ends.
class ScopedTimeout {
 public:
  ScopedTimeout(const Context& parent, platform::Clock::duration timeout)
      : limited_(platform::WithTimeout(parent, timeout)) {}
  ~ScopedTimeout() { limited_.cancel(); }
  ScopedTimeout(const ScopedTimeout&) = delete;
  ScopedTimeout& operator=(const ScopedTimeout&) = delete;
  const Context& ctx() const { return limited_.ctx; }

 private:
  platform::WithCancelResult limited_;
};

// The contents of a regular file of at most `limit` bytes. Code: "file_unreadable".
Result<std::string> ReadSmallFile(const std::filesystem::path& path, std::uintmax_t limit);

// The active tab of `tabs`, or nullptr.
const chromium::Tab* ActiveOf(const std::vector<chromium::Tab>& tabs);

}  // namespace detail
}  // namespace vantorra::devbridge
