#include "internal/platform/environment.h"

#include <cstdlib>

namespace vantorra::platform {

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
  std::string key(name);
#if defined(_WIN32)
  char* value = nullptr;
  std::size_t length = 0;
  if (_dupenv_s(&value, &length, key.c_str()) != 0 || value == nullptr) return std::nullopt;
  std::string out(value);
  std::free(value);
  return out;
#else
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

std::optional<std::string> TakeEnvironmentVariable(std::string_view name) {
  std::optional<std::string> value = GetEnvironmentVariable(name);
  if (!value) return std::nullopt;
  std::string key(name);
#if defined(_WIN32)
  _putenv_s(key.c_str(), "");  // an empty value removes the variable, here and for children
#else
  ::unsetenv(key.c_str());
#endif
  return value;
}

}  // namespace vantorra::platform
