// Small helpers of the fuzz targets: the input as a view, cut into parts, and the check that
// stops a run when an invariant breaks. Header-only; every target includes it.
//
//   FuzzInput in(data, size);
//   std::string_view head = in.Part();   // up to the next NUL byte
//   std::uint8_t flags = in.Byte();      // 0 once the input is used up
//   FUZZ_CHECK(round_trip == first, "round trip changed the bytes");
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantorra::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The bytes up to the next NUL (which is consumed), or all that is left.
  std::string_view Part() {
    std::size_t end = rest_.find('\0');
    std::string_view part = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return part;
  }
  // One byte, or 0 once the input is used up.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Everything not taken yet.
  std::string_view Rest() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }
  bool Empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Reports a broken invariant and aborts, so that the fuzzer keeps the input that broke it.
[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace vantorra::fuzz

#define FUZZ_CHECK(cond, what)                                       \
  do {                                                               \
    if (!(cond)) ::vantorra::fuzz::Broken(what, __FILE__, __LINE__); \
  } while (0)
