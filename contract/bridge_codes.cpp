#include "contract/bridge_codes.h"

#include <algorithm>
#include <string>

#include "internal/platform/ascii.h"
#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"

namespace vantorra::contract {
namespace {

namespace json = platform::json;

// The shape of an error reply: `error` is kept raw, `code` must be text.
struct ErrorBody {
  json::Value Error{};
  std::string Code{};
};

constexpr auto jsonFields(json::Tag<ErrorBody>) {
  return json::Fields(json::Field{"error", &ErrorBody::Error},
                      json::Field{"code", &ErrorBody::Code});
}

// The `error` member when it is an object.
struct ErrorObject {
  std::string Code{};
};

constexpr auto jsonFields(json::Tag<ErrorObject>) {
  return json::Fields(json::Field{"code", &ErrorObject::Code});
}

bool IsLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}

}  // namespace

bool IsCodeText(std::string_view text) {
  if (text.empty() || text.size() > kMaxErrorCodeBytes || !IsLowerLetter(text.front())) {
    return false;
  }
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsLowerLetter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

bool IsBridgeErrorCode(std::string_view code) {
  return std::find(kBridgeErrorCodes.begin(), kBridgeErrorCodes.end(), code) !=
         kBridgeErrorCodes.end();
}

std::string ErrorCode(std::string_view body) {
  platform::Result<ErrorBody> decoded = json::Read<ErrorBody>(body);
  if (!decoded) return {};
  if (!decoded->Code.empty()) return IsCodeText(decoded->Code) ? decoded->Code : std::string();
  const json::Value& error = decoded->Error;
  if (error.IsString()) {
    std::string_view text = error.AsString();
    std::string_view head = platform::TrimAsciiSpace(text.substr(0, text.find(':')));
    bool letters =
        std::all_of(head.begin(), head.end(), [](char c) { return IsLowerLetter(c) || c == '_'; });
    return letters && IsCodeText(head) ? std::string(head) : std::string();
  }
  if (error.IsObject()) {
    ErrorObject object;
    if (!json::Bind(error, object) || !IsCodeText(object.Code)) return {};
    return object.Code;
  }
  return {};
}

std::vector<std::string> Missing(const std::vector<std::string>& held,
                                 const std::vector<std::string>& wanted) {
  std::vector<std::string> missing;
  for (const std::string& name : wanted) {
    if (std::find(held.begin(), held.end(), name) == held.end()) missing.push_back(name);
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

std::string BridgeErrorCode(std::string_view code, int status) {
  if (IsBridgeErrorCode(code)) return std::string(code);
  if (code.empty() && status >= 400 && status <= 599) {
    return "remote_status_" + std::to_string(status);
  }
  return "unrecognized";
}

}  // namespace vantorra::contract
