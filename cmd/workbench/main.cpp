// The workbench program: the local control panel for the runner. Everything it does is in
// internal/workbench (entry.h); this file hands over the command line and plugs in the page.
#include <string>
#include <vector>

#include "internal/platform/http_server.h"
#include "internal/platform/json_binding.h"
#include "internal/workbench/desktop.h"
#include "internal/workbench/entry.h"
#include "internal/workbench/http_gate.h"

namespace {

using vantorra::platform::Context;
using vantorra::platform::HttpHandler;
using vantorra::platform::Result;
namespace workbench = vantorra::workbench;

// The page server plugs in here: the handler of the GUI mode for `desktop` on `base`. Until the
// page lands this serves a plain notice at "/" and the status as JSON, behind the origin gate.
Result<HttpHandler> pageHandler(const Context&, const std::string& base,
                                workbench::Desktop& desktop) {
  return [base, &desktop](const Context& ctx, const vantorra::platform::HttpRequest& req,
                          vantorra::platform::HttpResponder& res) {
    workbench::SetWorkbenchHeaders(res.Header());
    if (!workbench::OriginGate(req, base)) {
      return workbench::ReplyError(res, 403, workbench::kOriginRejected);
    }
    if (req.method == "GET" && req.path == "/") {
      (void)res.Send(200, "text/plain; charset=utf-8", "Vantorra Workbench\n");
      return;
    }
    if (req.method == "GET" && req.path == "/api/workbench/v1/status") {
      auto [refresh, cancel] = vantorra::platform::WithTimeout(ctx, std::chrono::seconds(5));
      workbench::Snapshot snapshot = desktop.Snapshot(refresh);
      cancel();
      Result<std::string> body = vantorra::platform::json::Canonical(snapshot.Status);
      if (!body) return workbench::ReplyError(res, 500, "workbench_status_unavailable");
      return workbench::ReplyJSON(res, 200, *body);
    }
    workbench::ReplyNotFound(res);
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  return workbench::WorkbenchMain(args, {.gui_handler = pageHandler});
}
