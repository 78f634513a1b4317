// What the page's handler (gui_handler.h) needs of the workbench's desktop: its four operations
// and its snapshot, written as JSON. The desktop of the GUI mode implements it; handler tests use
// a scripted fake.
//
//   Result<std::string> status = desktop.SnapshotJSON(ctx, SnapshotPart::kStatus);
//   Result<void> started = desktop.Start(gui_ctx);     // an error's code goes to the page as 409
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/error.h"

namespace vantorra::workbench {

// Which document of a fresh snapshot is wanted.
enum class SnapshotPart {
  kWhole,        // the whole Snapshot: status, settings, observed_at
  kStatus,       // its `status` member
  kDiagnostics,  // the redacted diagnostic report made from it
};

// Called by the handler from the server's threads, concurrently; the desktop serialises its
// writes itself. Every error's code reaches the page unchanged.
class GUIDesktop {
 public:
  virtual ~GUIDesktop() = default;

  // A fresh snapshot, taken within `ctx`, as one JSON document of `part`.
  virtual platform::Result<std::string> SnapshotJSON(const platform::Context& ctx,
                                                     SnapshotPart part) = 0;
  // Saves the configuration: the three paths and the raw pairing text ("" when none).
  virtual platform::Result<void> Configure(std::string_view runner_path,
                                           std::string_view runner_config,
                                           std::string_view bridge_config,
                                           std::string_view pairing_text) = 0;
  // Starts the runner, which then lives as long as `ctx`.
  virtual platform::Result<void> Start(const platform::Context& ctx) = 0;
  virtual platform::Result<void> Stop(const platform::Context& ctx) = 0;
  // Stops the runner and ends the GUI mode.
  virtual platform::Result<void> Quit(const platform::Context& ctx) = 0;
};

}  // namespace vantorra::workbench
