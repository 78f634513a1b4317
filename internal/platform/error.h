// Errors are values: a short snake_case code compared as text, plus an optional detail for logs.
//
//   Result<Task> task = ReadTask(body);
//   if (!task) return Fail(task.error());            // pass it on
//   if (task.error() == "response_invalid") ...      // compare by code
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vantorra::platform {

class Error {
 public:
  Error() = default;
  explicit Error(std::string code, std::string detail = {})
      : code_(std::move(code)), detail_(std::move(detail)) {}

  // The code, for example "policy_denied". Callers compare this and nothing else.
  const std::string& code() const { return code_; }
  // A human-readable hint for logs; never compared and never holds a secret.
  const std::string& detail() const { return detail_; }

  // A refusal by a remote service: its HTTP status, and as code the service's own error code or,
  // when the reply named none, "remote_status_" followed by the status.
  static Error Status(int http_status, std::string service_code) {
    Error e(service_code.empty() ? "remote_status_" + std::to_string(http_status)
                                 : std::move(service_code));
    e.status_ = http_status;
    return e;
  }
  // The HTTP status of a remote refusal made by Status, else 0.
  int status() const { return status_; }

  // The code, and the detail after ": " when there is one.
  std::string ToString() const { return detail_.empty() ? code_ : code_ + ": " + detail_; }

  friend bool operator==(const Error& a, const Error& b) { return a.code_ == b.code_; }
  friend bool operator==(const Error& a, std::string_view code) { return a.code_ == code; }
  friend std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.ToString(); }

 private:
  std::string code_;
  std::string detail_;
  int status_ = 0;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string code, std::string detail = {}) {
  return std::unexpected<Error>(Error(std::move(code), std::move(detail)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// The code of a failed result, or "" for success; handy in tests and logs.
template <class T>
std::string CodeOf(const Result<T>& r) {
  return r ? std::string() : r.error().code();
}

}  // namespace vantorra::platform
