// Shared pieces of the workbench's tests: a pairing document that passes every check, and a
// folder holding a fake runner's pairing file and behaviour file (fake_runner/main.cpp).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/encoding.h"
#include "internal/testing/eventually.h"
#include "internal/testing/temp_dir.h"

namespace vantorra::workbench::test {

using testing::Eventually;
using testing::TempDir;

inline std::string FakeRunnerPath() {
  return FAKE_RUNNER_BINARY;
}

// Standard Base64 of 32 bytes.
inline std::string TestPublicKey() {
  return platform::Base64Encode(std::string(32, 'k'));
}

inline std::string PairingText(std::string control_plane = "https://cp.example.com",
                               std::string token = "runner-token") {
  return R"({"control_plane":")" + control_plane + R"(","token":")" + token +
         R"(","workflow_public_key":")" + TestPublicKey() + R"("})";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for a file the fake runner writes whole (through a rename).
inline std::string WaitForFile(const std::string& path) {
  if (!Eventually([&] { return std::filesystem::exists(path); })) {
    ADD_FAILURE() << "no file " << path;
    return {};
  }
  return ReadFile(path);
}

// The arguments and environment the fake runner recorded.
struct Recorded {
  std::vector<std::string> args;
  std::vector<std::string> env;
};
inline Recorded ParseRecord(const std::string& text) {
  Recorded r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("arg ")) r.args.push_back(line.substr(4));
    if (line.starts_with("env ")) r.env.push_back(line.substr(4));
  }
  return r;
}

// A folder with a pairing file for the fake runner and its behaviour.
class FakeRunnerFolder {
 public:
  explicit FakeRunnerFolder(std::string behaviour = "") {
    pairing_ = dir_.Write("runner.json", PairingText());
    Behave(behaviour);
  }
  // Replaces the behaviour the next start reads.
  void Behave(const std::string& behaviour) { dir_.Write("runner.json.behave", behaviour); }
  const std::string& Pairing() const { return pairing_; }
  std::string Path(std::string_view name) const { return dir_.Path(name); }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string pairing_;
};

}  // namespace vantorra::workbench::test
