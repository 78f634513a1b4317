// A stand-in for the runner in the workbench's tests. It is started as the runner is, with
// "-config PATH" (and "-bridge-config PATH"), and does what the behaviour file PATH + ".behave"
// says, one "key=value" per line:
//   record=FILE     writes its arguments ("arg <text>") and environment ("env <entry>") to FILE
//                   (complete once the file exists)
//   probe=MODE      answers GET /workbench/probe on 127.0.0.1 (a free port) with the proof of the
//                   key in VANTORRA_RELAY_PROBE_KEY: "right", "wrong", "404", "redirect",
//                   "long-version" (a 100-byte version)
//   port_file=FILE  where the probe's port goes (complete once the file exists)
//   exit=N          exits with status N after sleep_ms (default: runs until killed)
//   sleep_ms=N      how long to run before exiting (default 0 with exit=, forever without)
// Without a behaviour file it runs until killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "internal/platform/encoding.h"
#include "internal/platform/environment.h"
#include "internal/platform/http_server.h"
#include "internal/relayproof/relay_proof.h"

extern char** environ;

namespace {

using vantorra::platform::HttpRequest;
using vantorra::platform::HttpResponder;

// Writes `text` to `path` through a temporary name, so a reader never sees a part.
void writeWhole(const std::string& path, const std::string& text) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(temp.c_str(), path.c_str());
}

std::map<std::string, std::string> readBehaviour(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config;
  std::ostringstream record;
  for (int i = 1; i < argc; ++i) {
    record << "arg " << argv[i] << '\n';
    if (std::string(argv[i]) == "-config" && i + 1 < argc) config = argv[i + 1];
  }
  for (char** e = environ; *e != nullptr; ++e)
    record << "env " << *e << '\n';
  std::map<std::string, std::string> behaviour = readBehaviour(config + ".behave");
  if (behaviour.contains("record")) writeWhole(behaviour["record"], record.str());

  std::unique_ptr<vantorra::platform::HttpServer> server;
  if (behaviour.contains("probe")) {
    const std::string mode = behaviour["probe"];
    std::string key;
    if (auto hex = vantorra::platform::GetEnvironmentVariable("VANTORRA_RELAY_PROBE_KEY")) {
      if (auto bytes = vantorra::platform::HexDecode(*hex)) key = *bytes;
    }
    auto listening = vantorra::platform::HttpServer::Listen("127.0.0.1:0");
    if (!listening) return 3;
    server = std::move(*listening);
    (void)server->Serve([mode, key](const vantorra::platform::Context&, const HttpRequest& req,
                                    HttpResponder& res) {
      std::string challenge(req.headers.Get("X-Workbench-Challenge").value_or(""));
      if (req.path != "/workbench/probe" || mode == "404") {
        (void)res.Send(404, "text/plain; charset=utf-8", "404 page not found\n");
        return;
      }
      if (mode == "redirect") {
        res.Header().Set("Location", "http://127.0.0.1:1/workbench/probe");
        (void)res.Send(302, "text/plain", "");
        return;
      }
      std::string proof = vantorra::relayproof::RelayProof(key, challenge);
      if (mode == "wrong")
        proof = vantorra::relayproof::RelayProof(std::string(32, 'x'), challenge);
      const std::string version = mode == "long-version" ? std::string(100, 'v') : "0.3.0";
      (void)res.Send(200, "application/json",
                     "{\"version\":\"" + version + "\",\"proof\":\"" + proof + "\"}");
    });
    if (behaviour.contains("port_file")) {
      writeWhole(behaviour["port_file"], std::to_string(server->Port()));
    }
  }

  if (behaviour.contains("exit")) {
    const long sleep_ms = behaviour.contains("sleep_ms") ? std::stol(behaviour["sleep_ms"]) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    server.reset();
    return std::stoi(behaviour["exit"]);
  }
  while (true)
    ::pause();
}
