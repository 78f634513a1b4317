#include "internal/devbridge/entry.h"

#include <memory>

#include "contract/credentials.h"
#include "internal/devbridge/credentials.h"
#include "internal/devbridge/server.h"
#include "internal/platform/command_line.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/log.h"
#include "internal/platform/signals.h"

namespace vantorra::devbridge {

using platform::Fail;

platform::Result<CommandLine> ParseCommandLine(std::span<const std::string> args) {
  CommandLine out;
  // The member a flag sets; null for a flag devbridge does not take.
  auto target = [&out](std::string_view name) -> std::string* {
    return name == "sites"         ? &out.sites
           : name == "listen"      ? &out.listen
           : name == "credentials" ? &out.credentials
           : name == "accounts"    ? &out.accounts
                                   : nullptr;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg.front() != '-') {
      return Fail("flag_unexpected_argument", "unexpected argument: " + std::string(arg));
    }
    platform::Result<platform::CommandFlag> flag =
        platform::ReadFlag(args, i, [&](std::string_view name) { return target(name) != nullptr; });
    if (!flag) return Fail(std::move(flag.error()));
    if (flag->help) {
      out.help = true;
      continue;
    }
    *target(flag->name) = std::move(flag->value);
  }
  if (out.help) return out;
  if (platform::Result<void> ok = platform::CheckListenFlag(out.listen); !ok) {
    return Fail(std::move(ok.error()));
  }
  if (out.sites.empty()) return Fail("flag_sites_required", "--sites is required");
  return out;
}

std::string UsageText() {
  return "usage: devbridge --sites DIR [--listen 127.0.0.1:PORT] [--credentials PATH] "
         "[--accounts FILE]\n"
         "  --sites DIR          serve https://<host>/<path> from DIR/<host>/<path>; nothing "
         "else loads\n"
         "  --listen ADDR        listening address (default 127.0.0.1:0, any free port)\n"
         "  --credentials PATH   credential file to write (default: the per-user bridge "
         "credential file)\n"
         "  --accounts FILE      JSON {\"accounts\": [...]} (default: one TikTok Shop Brazil "
         "demo account)\n"
         "For development and tests only: no proxy, no egress guarantee.\n";
}

// Command line errors go to options.err with exit 2; later failures go to the log with exit 1. An
// early return after the server has started destroys it through its unique_ptr.
int DevbridgeMain(std::span<const std::string> args, EntryOptions options) {
  platform::Result<CommandLine> flags = ParseCommandLine(args);
  if (!flags) {
    *options.err << flags.error().detail() << '\n' << UsageText();
    return kExitUsage;
  }
  if (flags->help) {
    *options.out << UsageText();
    return kExitOK;
  }

  Options server_options;
  server_options.sites = flags->sites;
  server_options.listen = flags->listen;
  server_options.browser = options.browser;
  if (!flags->accounts.empty()) {
    platform::Result<std::vector<Account>> accounts = ReadAccounts(flags->accounts);
    if (!accounts) {
      platform::LogLine("devbridge: ", accounts.error());
      return kExitFatal;
    }
    server_options.accounts = std::move(*accounts);
  }
  // 32 random bytes become a token of 64 hex digits, new for each run.
  platform::Result<std::string> secret = platform::RandomBytes(32);
  if (!secret) {
    platform::LogLine("devbridge: ", secret.error());
    return kExitFatal;
  }
  std::string token = platform::HexEncode(*secret);
  // Copied, not moved: server_options is given away to Start, and the token is needed again for
  // writing and removing the credential file.
  server_options.token = token;

  // Declared outside the branch so that the signal handling lives as long as the wait on its
  // context. It is installed before the server starts, so that an interrupt during start-up also
  // ends that context.
  std::unique_ptr<platform::StopSignals> signals;
  platform::Context stop = platform::Context::Background();
  if (options.context) {
    stop = *options.context;
  } else {
    platform::Result<std::unique_ptr<platform::StopSignals>> installed =
        platform::StopSignals::Install();
    if (!installed) {
      platform::LogLine("devbridge: ", installed.error());
      return kExitFatal;
    }
    signals = std::move(*installed);
    stop = signals->Ctx();
  }

  platform::Result<std::unique_ptr<Server>> server = Server::Start(std::move(server_options));
  if (!server) {
    platform::LogLine("devbridge: cannot start: ", server.error());
    return kExitFatal;
  }
  // The flag wins over the caller's default, which wins over the per-user path.
  std::string credentials = !flags->credentials.empty() ? flags->credentials
                            : !options.default_credentials.empty()
                                ? options.default_credentials
                                : contract::DefaultBridgeConfigPath();
  if (platform::Result<void> written = WriteCredentials(credentials, (*server)->Port(), token);
      !written) {
    platform::LogLine("devbridge: cannot write the credential file ", credentials, ": ",
                      written.error());
    return kExitFatal;
  }
  platform::LogLine("devbridge listening on http://", (*server)->Address(), ", serving ",
                    (*server)->Hosts().size(), " site host(s); credentials in ", credentials);
  platform::LogLine("devbridge is for development and tests only: no proxy, no egress guarantee");

  stop.Wait();
  platform::LogLine("devbridge stopping");
  // The grace period hangs on a fresh background context, since stop has already ended and a
  // timeout derived from it would be over at once.
  auto [grace, cancel] =
      platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(5));
  (void)(*server)->Shutdown(grace);
  cancel();
  server->reset();
  // Passing the token leaves the file alone when a newer bridge has replaced it with its own.
  RemoveCredentials(credentials, token);
  platform::LogLine("devbridge stopped");
  return kExitOK;
}

}  // namespace vantorra::devbridge
