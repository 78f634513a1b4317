// The configuration and credential readers: the runner's pairing file and the bridge
// credential file, read from a real file as the programs read them. For every input:
//   - a file over the size limit is "configuration invalid", whatever it holds;
//   - a file that reads is the record json::Read gives for its text, and a failed read leaves
//     the caller's record untouched;
//   - a credential record that loads has a port of 1024 to 65535 and a token, and the base
//     address built from it is a loopback address with that port;
//   - a record that reads, written canonically to the file, reads back the same (when the
//     writing fits the size limit).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "contract/credentials.h"
#include "fuzz/fuzz_input.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/url.h"
#include "internal/runner/config.h"

namespace {

namespace contract = vantorra::contract;
namespace json = vantorra::platform::json;
using vantorra::platform::Result;
using vantorra::runner::PairingConfig;

std::filesystem::path folder;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::string Place(std::string_view text) {
  const std::filesystem::path path = folder / "config.json";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  FUZZ_CHECK(static_cast<bool>(out), "cannot write the input file");
  return path.string();
}

template <class R>
void ReadsAsText(const std::string& path, std::string_view text, const R& sentinel) {
  R out = sentinel;
  Result<void> read = contract::ReadPrivateConfig(path, out);
  if (text.size() > contract::kMaxConfigBytes) {
    FUZZ_CHECK(!read && read.error().code() == "configuration invalid", "an oversized file read");
    FUZZ_CHECK(out == sentinel, "a failed read changed the record");
    return;
  }
  Result<R> direct = json::Read<R>(text);
  FUZZ_CHECK(read.has_value() == direct.has_value(), "the file and its text read differently");
  if (!read) {
    FUZZ_CHECK(read.error().code() == "configuration invalid", "unexpected read error");
    FUZZ_CHECK(read.error().detail() == direct.error().code(), "the detail is not the JSON code");
    FUZZ_CHECK(out == sentinel, "a failed read changed the record");
    return;
  }
  FUZZ_CHECK(out == *direct, "the file read another record than its text");

  Result<std::string> canonical = json::Canonical(out);
  FUZZ_CHECK(canonical.has_value(), "a record read cannot be written");
  // Escaping may take a record read from a file near the limit beyond it ('>' is written as
  // \u003e); such a writing is refused as any oversized file is.
  if (canonical->size() > contract::kMaxConfigBytes) return;
  const std::string again_path = Place(*canonical);
  R again{};
  Result<void> reread = contract::ReadPrivateConfig(again_path, again);
  // Texts with bytes that are not UTF-8 are written with U+FFFD and read back as such; the
  // written record itself is then a fixed point.
  FUZZ_CHECK(reread.has_value(), "a canonical record does not read back");
  Result<std::string> twice = json::Canonical(again);
  FUZZ_CHECK(twice.has_value() && *twice == *canonical, "a canonical record changed on reading");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "config-fuzz-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot create a folder");
  folder = pattern;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (folder.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  vantorra::fuzz::FuzzInput in(data, size);
  const std::uint8_t pick = in.Byte();
  std::string text(in.Rest());
  // Pad some inputs up to the limit, so that both sides of it are reached.
  if (pick & 2) text.resize(contract::kMaxConfigBytes + (pick & 4 ? 1 : 0), ' ');

  const std::string path = Place(text);
  if (pick & 1) {
    ReadsAsText(path, text, PairingConfig{.ControlPlane = "sentinel"});
    return 0;
  }
  ReadsAsText(path, text, contract::BridgeConfig{.Port = 7, .Token = "sentinel"});
  Result<contract::BridgeConfig> loaded = contract::LoadBridgeConfig(path);
  if (!loaded) {
    const std::string& code = loaded.error().code();
    FUZZ_CHECK(code == "configuration invalid" || code == "invalid bridge port",
               "unexpected load error");
    return 0;
  }
  FUZZ_CHECK(loaded->Port >= 1024 && loaded->Port <= 65535, "a port outside the range loaded");
  FUZZ_CHECK(!loaded->Token.empty(), "an empty token loaded");
  Result<vantorra::platform::Url> base =
      vantorra::platform::ParseUrl(contract::BridgeBase(loaded->Port));
  FUZZ_CHECK(base.has_value() && base->scheme == "http" && base->host == "127.0.0.1" &&
                 base->port == std::to_string(loaded->Port) && base->path.empty(),
             "the base address is not the loopback port");
  return 0;
}
