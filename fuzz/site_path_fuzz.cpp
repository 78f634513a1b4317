// Site path resolution. A fixed sites folder holds two hosts, a folder beside them that is no
// host, links from inside a host to outside it, and a file beside the sites folder; every file
// inside a host says which host it belongs to. The input is a method choice and an address
// (whole, or a path under one host). For every input:
//   - a request is refused or answered with one of the statuses the resolver uses;
//   - what is served (200) is a file of the address's own host, never one outside the host's
//     folder, whatever escapes, dot segments or links the path holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/chromium/sites.h"
#include "internal/platform/ascii.h"
#include "internal/platform/url.h"

namespace {

namespace fs = std::filesystem;
namespace chromium = vantorra::chromium;

fs::path base;   // holds the sites folder and the file beside it
fs::path sites;  // the sites folder

void RemoveBase() {
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

void Put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void MakeSites() {
  std::string pattern = (fs::temp_directory_path() / "site-fuzz-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot create a folder");
  base = pattern;
  sites = base / "sites";
  for (std::string host : {"a.test", "b.test"}) {
    const std::string mark = "INSIDE " + host + "\n";
    Put(sites / host / "index.html", mark);
    Put(sites / host / "sub" / "page.html", mark);
    Put(sites / host / "sub" / "index.html", mark);
    Put(sites / host / "x.js", mark);
    fs::create_directory_symlink("sub", sites / host / "inner");  // stays inside
    fs::create_directory_symlink("../Not_A_Host", sites / host / "out");
    fs::create_symlink("../../outside.txt", sites / host / "leak.txt");
    fs::create_symlink("../b.test/index.html", sites / host / "other.html");
  }
  Put(sites / "Not_A_Host" / "index.html", "SECRET\n");
  Put(sites / "Not_A_Host" / "s.txt", "SECRET\n");
  Put(base / "outside.txt", "SECRET\n");
  std::atexit(RemoveBase);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeSites();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sites.empty()) MakeSites();
  vantorra::fuzz::FuzzInput in(data, size);
  const std::uint8_t pick = in.Byte();
  const std::string_view rest = in.Rest();
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "get"};
  const std::string_view method = kMethods[(pick >> 1) % 4];
  const std::string url =
      pick & 1 ? std::string(rest)
               : (pick & 8 ? "https://b.test" : "https://a.test/") + std::string(rest);

  const chromium::SiteAnswer a = chromium::AnswerSiteRequest(sites, method, url);
  if (!a.refusal.empty()) {
    FUZZ_CHECK(a.refusal == "BlockedByClient" || a.refusal == "AccessDenied", "unknown refusal");
    FUZZ_CHECK(a.status == 0 && a.body.empty(), "a refusal with an answer");
    return 0;
  }
  FUZZ_CHECK(a.status == 200 || a.status == 404 || a.status == 405 || a.status == 500,
             "unexpected status");
  auto parsed = vantorra::platform::ParseUrl(url);
  FUZZ_CHECK(parsed.has_value() && parsed->scheme == "https",
             "served an address that is not https");
  if (a.status != 200) return 0;
  FUZZ_CHECK(method == "GET" || method == "HEAD", "served another method");
  if (method == "HEAD") {
    FUZZ_CHECK(a.body.empty(), "HEAD with a body");
    return 0;
  }
  FUZZ_CHECK(a.body.find("SECRET") == std::string::npos, "served a file outside the host");
  const std::string host = vantorra::platform::AsciiLower(parsed->host);
  FUZZ_CHECK(a.body == "INSIDE " + host + "\n", "served a file of another host");
  return 0;
}
