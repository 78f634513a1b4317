// The GUI mode's page handler: GUIHandler over the workbench's desktop.
#include <memory>
#include <string>
#include <utility>

#include "internal/platform/crypto.h"
#include "internal/platform/json_binding.h"
#include "internal/workbench/diagnostics.h"
#include "internal/workbench/gui_handler.h"

namespace vantorra::workbench {
namespace {

// The desktop as GUIHandler reads it: each snapshot written canonically.
class DesktopView final : public GUIDesktop {
 public:
  explicit DesktopView(Desktop& desktop) : desktop_(desktop) {}

  Result<std::string> SnapshotJSON(const Context& ctx, SnapshotPart part) override {
    // The whole snapshot is taken whatever the part; the part only chooses what of it is written.
    const Snapshot snapshot = desktop_.Snapshot(ctx);
    switch (part) {
      case SnapshotPart::kStatus:
        return json::Canonical(snapshot.Status);
      case SnapshotPart::kDiagnostics:
        // The diagnostics route answers without the token, so the snapshot goes through
        // redactedDiagnostics before it is written.
        return json::Canonical(redactedDiagnostics(snapshot));
      default:
        return json::Canonical(snapshot);
    }
  }
  Result<void> Configure(std::string_view runner_path, std::string_view runner_config,
                         std::string_view bridge_config, std::string_view pairing_text) override {
    // This copy of the pairing text is wiped here, as the caller wipes its own. The wipe waits
    // until Configure has returned, and the result is held in done so that a failure does not skip
    // it.
    std::string pairing(pairing_text);
    Result<void> done = desktop_.Configure(std::string(runner_path), std::string(runner_config),
                                           std::string(bridge_config), pairing);
    platform::Cleanse(pairing);
    return done;
  }
  Result<void> Start(const Context& ctx) override { return desktop_.Start(ctx); }
  Result<void> Stop(const Context& ctx) override { return desktop_.Stop(ctx); }
  Result<void> Quit(const Context& ctx) override { return desktop_.Quit(ctx); }

 private:
  Desktop& desktop_;
};

}  // namespace

Result<platform::HttpHandler> PageHandler(const Context& gui_ctx, const std::string& base,
                                          Desktop& desktop) {
  // The handler keeps only a reference to the view, so the returned function holds both and the
  // view lives as long as the handler. desktop is not owned and must outlive the function.
  auto view = std::make_shared<DesktopView>(desktop);
  Result<std::unique_ptr<GUIHandler>> made = GUIHandler::Create(gui_ctx, base, *view);
  if (!made) return platform::Fail(made.error());
  // Shared, so that copies of the returned function use one handler and with it one session token.
  std::shared_ptr<const GUIHandler> handler = std::move(*made);
  return [view, handler](const Context& ctx, const platform::HttpRequest& req,
                         platform::HttpResponder& res) { handler->Handle(ctx, req, res); };
}

}  // namespace vantorra::workbench
