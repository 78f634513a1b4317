// The devplane program: the development control plane and its command line. cmd/devplane's main
// only calls DevplaneMain.
//
//   devplane serve   --data DIR [--listen 127.0.0.1:PORT] [--lease-seconds N]
//   devplane enqueue --data DIR --workflow FILE --account ID --origin URL
//                    [--max-records N] [--expires-in SECONDS]
//   devplane tasks   --data DIR
//   devplane records --data DIR TASK [--format table|csv|json]
//   devplane watch   --data DIR TASK [--timeout SECONDS]
//   devplane ticket  --data DIR TASK claim [--mode relay|local_window] | open | assert [--step N]
//   devplane resume  --data DIR TASK
//
// serve opens (and on first start creates) the data folder (data_folder.h), refuses a folder
// another devplane serves ("data_folder_in_use"), listens on
// 127.0.0.1 (the port of the previous start when --listen is not given and it is free, else any
// free one), writes the runner's pairing file with that address, and serves (service.h) until
// an interrupt or a termination request; then it stops in order and exits 0. enqueue signs a
// workflow file and queues its task (enqueue.h), printing the task id. tasks, records and watch
// only read the database, so they run beside a serving devplane: watch prints one line per
// report of the task as it arrives and exits when the task ends (0 completed, 1 failed or timed
// out). ticket and resume change the case of a task that waits for a person (store.h), which the
// runner reads from its heartbeat: claim hands the browser to a person (printing, for "relay",
// the runner's relay address and a one-time token), open takes it back, assert says the step
// is done (for step N, the case's step when not given), and resume moves the case on without
// the runner's check. Every failure prints one line "devplane: ..." on standard error and exits 1;
// a bad command line prints the usage too and exits 2.
#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace vantorra::devplane {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CommandLine {
  std::string command{};  // "serve", "enqueue", "tasks", "records", "watch", "ticket", "resume"; ""
                          // with --help
  std::string data{};
  std::string listen{};  // "" : the previous port, else any free one
  std::int64_t lease_seconds = 30;
  std::string workflow{};
  std::string account{};
  std::string origin{};
  std::int64_t max_records = 1000;
  std::int64_t expires_in = 3600;
  std::string task{};
  std::string format = "table";
  std::int64_t timeout = 600;
  std::string action{};  // ticket: "claim", "open" or "assert"
  std::string mode = "relay";
  std::optional<std::int64_t> step{};
  bool help = false;

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Parses the arguments after the program name. Codes (the detail is a one-line message):
// "flag_unknown", "flag_value_missing", "flag_value_invalid", "command_unknown",
// "argument_missing", "argument_unexpected".
platform::Result<CommandLine> ParseCommandLine(std::span<const std::string> args);

std::string UsageText();

struct EntryOptions {
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  // serve's process context. Absent: one that ends on an interrupt or a termination request.
  std::optional<platform::Context> context{};
  // How often watch reads the database.
  std::chrono::milliseconds watch_poll{200};
};

int DevplaneMain(std::span<const std::string> args, EntryOptions options = {});

}  // namespace vantorra::devplane
