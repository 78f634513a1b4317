#include "internal/devplane/entry.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <thread>

#include "internal/devplane/data_folder.h"
#include "internal/devplane/enqueue.h"
#include "internal/devplane/listing.h"
#include "internal/devplane/service.h"
#include "internal/devplane/store.h"
#include "internal/platform/command_line.h"
#include "internal/platform/log.h"
#include "internal/platform/signals.h"
#include "internal/platform/url.h"
#include "internal/runner/relay.h"

namespace vantorra::devplane {

namespace fs = std::filesystem;
using platform::Fail;

namespace {

constexpr std::string_view kCommands[] = {"serve", "enqueue", "tasks", "records",
                                          "watch", "ticket",  "resume"};
constexpr std::string_view kTicketActions[] = {"claim", "open", "assert"};

bool ParseInt(std::string_view text, std::int64_t min, std::int64_t& out) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min) {
    return false;
  }
  out = v;
  return true;
}

// The flags each command takes.
bool Takes(std::string_view command, std::string_view flag) {
  if (flag == "data") return true;
  if (command == "serve") return flag == "listen" || flag == "lease-seconds";
  if (command == "enqueue") {
    return flag == "workflow" || flag == "account" || flag == "origin" || flag == "max-records" ||
           flag == "expires-in";
  }
  if (command == "records") return flag == "format";
  if (command == "watch") return flag == "timeout";
  if (command == "ticket") return flag == "mode" || flag == "step";
  return false;
}

// One line for the user: the detail of a failure, or its code when it has none.
std::string Message(const platform::Error& e) {
  return e.detail().empty() ? e.code() : e.code() + ": " + e.detail();
}

int Failed(std::ostream& err, const platform::Error& e) {
  err << "devplane: " << Message(e) << '\n';
  return kExitFailed;
}

// The store of an existing data folder, for the reading commands.
Result<std::unique_ptr<Store>> OpenExisting(const std::string& dir) {
  Result<DataFolder> data = DataFolder::Open(dir, false);
  if (!data) return Fail(std::move(data.error()));
  std::error_code ec;
  if (!fs::exists(data->DatabaseFile(), ec)) {
    return Fail("data_folder_empty", "no devplane database in " + dir + " (start devplane serve)");
  }
  return Store::Open(data->DatabaseFile());
}

int Serve(const CommandLine& flags, const EntryOptions& options) {
  std::ostream& err = *options.err;
  Result<DataFolder> data = DataFolder::Open(flags.data, true);
  if (!data) return Failed(err, data.error());
  Result<DataFolder::ServingLock> lock = data->LockForServing();
  if (!lock) return Failed(err, lock.error());
  Result<SigningKey> key = data->LoadOrCreateKey();
  if (!key) return Failed(err, key.error());
  StoreSettings settings;
  settings.lease_ttl = std::chrono::seconds(flags.lease_seconds);
  Result<std::unique_ptr<Store>> store = Store::Open(data->DatabaseFile(), settings);
  if (!store) return Failed(err, store.error());

  std::unique_ptr<platform::StopSignals> signals;
  platform::Context stop = platform::Context::Background();
  if (options.context) {
    stop = *options.context;
  } else {
    Result<std::unique_ptr<platform::StopSignals>> installed = platform::StopSignals::Install();
    if (!installed) return Failed(err, installed.error());
    signals = std::move(*installed);
    stop = signals->Ctx();
  }

  // Without --listen, the address of the previous start, so that a paired runner finds its
  // control plane again after a restart.
  std::string listen = flags.listen;
  if (listen.empty()) {
    listen = "127.0.0.1:0";
    if (std::optional<std::string> base = data->PairedBase()) {
      Result<platform::Url> url = platform::ParseUrl(*base);
      if (url && url->scheme == "http" && url->host == "127.0.0.1" && !url->port.empty()) {
        listen = "127.0.0.1:" + url->port;
      }
    }
  }
  Result<std::unique_ptr<Service>> service = Service::Start(**store, {.listen = listen});
  if (!service && flags.listen.empty() && listen != "127.0.0.1:0") {
    platform::LogLine("devplane: the previous address ", listen, " is taken; using a free port");
    service = Service::Start(**store, {.listen = "127.0.0.1:0"});
  }
  if (!service) return Failed(err, service.error());
  Result<runner::PairingConfig> pairing = data->Pair(**store, (*service)->BaseUrl(), *key);
  if (!pairing) return Failed(err, pairing.error());

  platform::LogLine("devplane listening on ", (*service)->BaseUrl(), "; data in ",
                    data->Dir().string(), "; runner pairing file ", data->PairingFile().string());
  platform::LogLine(
      "devplane is a development and test control plane on 127.0.0.1 only; it is not the "
      "production control plane");
  stop.Wait();
  platform::LogLine("devplane stopping");
  auto [grace, cancel] =
      platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(5));
  (void)(*service)->Shutdown(grace);
  cancel();
  service->reset();
  platform::LogLine("devplane stopped");
  return kExitOK;
}

int Enqueue(const CommandLine& flags, const EntryOptions& options) {
  std::ostream& err = *options.err;
  Result<operations::Workflow> workflow = ReadWorkflowFile(flags.workflow);
  if (!workflow) return Failed(err, workflow.error());
  Result<DataFolder> data = DataFolder::Open(flags.data, true);
  if (!data) return Failed(err, data.error());
  Result<SigningKey> key = data->LoadOrCreateKey();
  if (!key) return Failed(err, key.error());
  Result<NewTask> task = PrepareTask(*key, std::move(*workflow),
                                     {.account = flags.account,
                                      .origin = flags.origin,
                                      .max_records = flags.max_records,
                                      .expires_in = std::chrono::seconds(flags.expires_in)});
  if (!task) {
    platform::Error e = task.error();
    return Failed(err,
                  platform::Error(e.code(), "the workflow cannot be queued" +
                                                (e.detail().empty() ? "" : ": " + e.detail())));
  }
  Result<std::unique_ptr<Store>> store = Store::Open(data->DatabaseFile());
  if (!store) return Failed(err, store.error());
  Result<std::string> id = (*store)->Enqueue(*task);
  if (!id) return Failed(err, id.error());
  *options.out << *id << '\n';
  return kExitOK;
}

int Tasks(const CommandLine& flags, const EntryOptions& options) {
  Result<std::unique_ptr<Store>> store = OpenExisting(flags.data);
  if (!store) return Failed(*options.err, store.error());
  Result<std::vector<TaskRow>> tasks = (*store)->Tasks();
  if (!tasks) return Failed(*options.err, tasks.error());
  *options.out << TaskTable(*tasks);
  return kExitOK;
}

int Records(const CommandLine& flags, const EntryOptions& options) {
  Result<std::unique_ptr<Store>> store = OpenExisting(flags.data);
  if (!store) return Failed(*options.err, store.error());
  Result<std::vector<RecordRow>> records = (*store)->Records(flags.task);
  if (!records) return Failed(*options.err, records.error());
  Result<CollectionSummary> summary = (*store)->Summary(flags.task);
  if (!summary) return Failed(*options.err, summary.error());
  Result<std::string> text = RecordsListing(flags.task, *records, *summary, flags.format);
  if (!text) return Failed(*options.err, text.error());
  *options.out << *text;
  return kExitOK;
}

int Watch(const CommandLine& flags, const EntryOptions& options) {
  std::ostream& out = *options.out;
  Result<std::unique_ptr<Store>> store = OpenExisting(flags.data);
  if (!store) return Failed(*options.err, store.error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(flags.timeout);
  std::int64_t after = 0;
  for (;;) {
    // The state first, then the reports: a task seen finished has all its reports listed.
    Result<TaskRow> task = (*store)->Task(flags.task);
    if (!task) return Failed(*options.err, task.error());
    Result<std::vector<ReportRow>> reports = (*store)->Reports(flags.task, after);
    if (!reports) return Failed(*options.err, reports.error());
    for (const ReportRow& r : *reports) {
      const bool known =
          r.step_index >= 0 && r.step_index < static_cast<std::int64_t>(task->step_ids.size());
      out << flags.task << "  "
          << ProgressLine(r, known ? task->step_ids[static_cast<std::size_t>(r.step_index)] : "")
          << '\n';
      after = r.seq;
    }
    out.flush();
    if (task->status == "completed") {
      out << flags.task << " completed\n";
      return kExitOK;
    }
    if (task->status == "failed") {
      out << flags.task << " failed: " << task->error_code << '\n';
      return kExitFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Failed(*options.err,
                    platform::Error("watch_timeout", flags.task + " did not finish within " +
                                                         std::to_string(flags.timeout) + " s"));
    }
    std::this_thread::sleep_for(options.watch_poll);
  }
}

int Ticket(const CommandLine& flags, const EntryOptions& options) {
  std::ostream& out = *options.out;
  Result<std::unique_ptr<Store>> store = OpenExisting(flags.data);
  if (!store) return Failed(*options.err, store.error());
  if (flags.action == "claim") {
    Result<TicketClaim> claim = (*store)->ClaimTicket(flags.task, flags.mode);
    if (!claim) return Failed(*options.err, claim.error());
    out << flags.task << " ticket " << claim->human.ticket_id << " claimed (" << flags.mode
        << ") at step " << claim->human.step_index << '\n';
    if (!claim->relay_token.empty()) {
      out << "relay: http://" << runner::kRelayAddress << "/\n"
          << "token: " << claim->relay_token << '\n';
    }
    return kExitOK;
  }
  Result<HumanCase> changed = flags.action == "open" ? (*store)->OpenTicket(flags.task)
                                                     : (*store)->Assert(flags.task, flags.step);
  if (!changed) return Failed(*options.err, changed.error());
  if (flags.action == "open") {
    out << flags.task << " ticket " << changed->ticket_id << " open again\n";
  } else {
    out << flags.task << " assertion " << changed->assertion_id << " for step "
        << changed->step_index << '\n';
  }
  return kExitOK;
}

int Resume(const CommandLine& flags, const EntryOptions& options) {
  Result<std::unique_ptr<Store>> store = OpenExisting(flags.data);
  if (!store) return Failed(*options.err, store.error());
  if (Result<void> ok = (*store)->Resume(flags.task); !ok) return Failed(*options.err, ok.error());
  Result<TaskRow> task = (*store)->Task(flags.task);
  if (!task) return Failed(*options.err, task.error());
  *options.out << flags.task << " resumed: " << task->status << " at step " << task->step_index
               << '\n';
  return kExitOK;
}

}  // namespace

Result<CommandLine> ParseCommandLine(std::span<const std::string> args) {
  CommandLine out;
  std::vector<std::string> positional;
  bool mode_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg.front() != '-') {
      positional.emplace_back(arg);
      continue;
    }
    const std::string command = positional.empty() ? "" : positional.front();
    Result<platform::CommandFlag> flag =
        platform::ReadFlag(args, i, [&](std::string_view name) { return Takes(command, name); });
    if (!flag) return Fail(std::move(flag.error()));
    if (flag->help) {
      out.help = true;
      continue;
    }
    const std::string& name = flag->name;
    const std::string& value = flag->value;
    auto number = [&](std::int64_t min, std::int64_t& target) -> Result<void> {
      if (!ParseInt(value, min, target)) {
        return Fail("flag_value_invalid", "--" + name +
                                              " needs a whole number of at "
                                              "least " +
                                              std::to_string(min));
      }
      return {};
    };
    Result<void> ok;
    if (name == "data") out.data = value;
    if (name == "listen") out.listen = value;
    if (name == "workflow") out.workflow = value;
    if (name == "account") out.account = value;
    if (name == "origin") out.origin = value;
    if (name == "format") out.format = value;
    if (name == "mode") {
      out.mode = value;
      mode_given = true;
    }
    if (name == "step") {
      std::int64_t step = 0;
      ok = number(0, step);
      out.step = step;
    }
    if (name == "lease-seconds") ok = number(1, out.lease_seconds);
    if (name == "max-records") ok = number(1, out.max_records);
    if (name == "expires-in") ok = number(1, out.expires_in);
    if (name == "timeout") ok = number(1, out.timeout);
    if (!ok) return Fail(std::move(ok.error()));
  }
  if (out.help) {
    if (!positional.empty()) out.command = positional.front();
    return out;
  }
  if (positional.empty()) return Fail("argument_missing", "no command given");
  out.command = positional.front();
  if (std::ranges::find(kCommands, out.command) == std::end(kCommands)) {
    return Fail("command_unknown", "unknown command: " + out.command);
  }
  const bool ticket = out.command == "ticket";
  const bool takes_task =
      out.command == "records" || out.command == "watch" || out.command == "resume" || ticket;
  if (takes_task && positional.size() >= 2) out.task = positional[1];
  if (ticket && positional.size() >= 3) out.action = positional[2];
  if (positional.size() > (ticket ? 3u : takes_task ? 2u : 1u)) {
    return Fail("argument_unexpected", "unexpected argument: " + positional.back());
  }
  if (out.data.empty()) return Fail("argument_missing", "--data DIR is required");
  if (takes_task && out.task.empty()) return Fail("argument_missing", "the task id is missing");
  if (ticket) {
    if (out.action.empty()) return Fail("argument_missing", "claim, open or assert is missing");
    if (std::ranges::find(kTicketActions, out.action) == std::end(kTicketActions)) {
      return Fail("command_unknown", "the ticket action is claim, open or assert");
    }
    if (out.mode != "relay" && out.mode != "local_window") {
      return Fail("flag_value_invalid", "--mode is relay or local_window");
    }
    if (mode_given && out.action != "claim") {
      return Fail("argument_unexpected", "--mode goes with claim");
    }
    if (out.step && out.action != "assert") {
      return Fail("argument_unexpected", "--step goes with assert");
    }
  }
  if (!out.listen.empty()) {
    if (Result<void> ok = platform::CheckListenFlag(out.listen); !ok) {
      return Fail(std::move(ok.error()));
    }
  }
  if (out.command == "enqueue") {
    if (out.workflow.empty()) return Fail("argument_missing", "--workflow FILE is required");
    if (out.account.empty()) return Fail("argument_missing", "--account ID is required");
    if (out.origin.empty()) return Fail("argument_missing", "--origin URL is required");
  }
  if (out.format != "table" && out.format != "csv" && out.format != "json") {
    return Fail("flag_value_invalid", "--format is table, csv or json");
  }
  return out;
}

std::string UsageText() {
  return "usage:\n"
         "  devplane serve   --data DIR [--listen 127.0.0.1:PORT] [--lease-seconds N]\n"
         "  devplane enqueue --data DIR --workflow FILE --account ID --origin URL\n"
         "                   [--max-records N] [--expires-in SECONDS]\n"
         "  devplane tasks   --data DIR\n"
         "  devplane records --data DIR TASK [--format table|csv|json]\n"
         "  devplane watch   --data DIR TASK [--timeout SECONDS]\n"
         "  devplane ticket  --data DIR TASK claim [--mode relay|local_window]\n"
         "  devplane ticket  --data DIR TASK open | assert [--step N]\n"
         "  devplane resume  --data DIR TASK\n"
         "\n"
         "devplane is a development and test control plane. It listens on 127.0.0.1 only and is\n"
         "not the production control plane: it leases the queued tasks to the runner it pairs,\n"
         "stores every report in DIR/devplane.db (SQLite) and shows them at "
         "http://127.0.0.1:PORT/.\n"
         "\n"
         "  serve     create DIR on first start (signing key, database), write the runner's\n"
         "            pairing file DIR/runner.json and serve until Ctrl+C; without --listen it\n"
         "            reuses the previous port when free. A lease ends after --lease-seconds\n"
         "            (default 30) without a report from the runner\n"
         "  enqueue   sign the workflow FILE and queue a task for the bridge account ID on the\n"
         "            seller-center origin URL (default 1000 records, expiring in 3600 s);\n"
         "            prints the task id\n"
         "  tasks     list the tasks: id, state, step, last report, records\n"
         "  records   the records TASK collected, with its collection summary\n"
         "  watch     print each report of TASK as it arrives until the task ends (exit 0 when\n"
         "            it completed, 1 when it failed or --timeout passed; default 600 s)\n"
         "  ticket    the person's side of a task that waits for one: claim hands the browser\n"
         "            over (relay, the default, prints the runner's relay address and a\n"
         "            one-time token; local_window uses the bridge's own window), open takes it\n"
         "            back, assert says the step (or step N) is done so the runner checks the\n"
         "            page and goes on\n"
         "  resume    count the waiting step as done without the runner's check\n";
}

int DevplaneMain(std::span<const std::string> args, EntryOptions options) {
  Result<CommandLine> flags = ParseCommandLine(args);
  if (!flags) {
    *options.err << "devplane: " << flags.error().detail() << '\n' << UsageText();
    return kExitUsage;
  }
  if (flags->help) {
    *options.out << UsageText();
    return kExitOK;
  }
  if (flags->command == "serve") return Serve(*flags, options);
  if (flags->command == "enqueue") return Enqueue(*flags, options);
  if (flags->command == "tasks") return Tasks(*flags, options);
  if (flags->command == "records") return Records(*flags, options);
  if (flags->command == "ticket") return Ticket(*flags, options);
  if (flags->command == "resume") return Resume(*flags, options);
  return Watch(*flags, options);
}

}  // namespace vantorra::devplane
