#include "internal/platform/command_line.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace vantorra::platform {

Result<void> CheckListenFlag(std::string_view listen) {
  constexpr std::string_view kHost = "127.0.0.1:";
  auto valid = [&] {
    if (listen.substr(0, kHost.size()) != kHost) return false;
    const std::string_view digits = listen.substr(kHost.size());
    std::int64_t port = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
    return port == 0 || (port >= 1024 && port <= 65535);
  };
  if (!valid()) {
    return Fail("flag_value_invalid", "--listen must be 127.0.0.1:PORT (0 or 1024 to 65535)");
  }
  return {};
}

}  // namespace vantorra::platform
