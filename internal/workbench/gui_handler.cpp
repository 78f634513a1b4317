// The page's request pipeline: the security fields, the origin gate, the open reads, the token,
// the snapshot and the writes, in that order.
#include "internal/workbench/gui_handler.h"

#include <array>
#include <optional>
#include <utility>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/json.h"
#include "internal/platform/local_service.h"
#include "internal/workbench/ui_assets.h"

namespace vantorra::workbench {
namespace {

namespace json = platform::json;
using platform::Fail;
using platform::HttpRequest;
using platform::HttpResponder;

// HexEncode writes two digits for each byte, so 32 bytes become the 64-character token that
// requests must send.
constexpr std::size_t kTokenBytes = 32;
constexpr std::string_view kAPI = "/api/workbench/v1/";

struct Asset {
  std::string_view path;
  std::string_view key;
  std::string_view content_type;
};
constexpr std::array kAssets{
    Asset{"/", ui_assets::kPageKey, "text/html; charset=utf-8"},
    Asset{"/app.js", ui_assets::kScriptKey, "text/javascript; charset=utf-8"},
    Asset{"/style.css", ui_assets::kStyleKey, "text/css; charset=utf-8"},
    Asset{"/serif.woff2", ui_assets::kFontKey, "font/woff2"},
};

enum class Write { kSetup, kStart, kStop, kQuit };
struct WriteRoute {
  std::string_view path;
  Write write;
};
constexpr std::array kWrites{
    WriteRoute{"/api/workbench/v1/setup", Write::kSetup},
    WriteRoute{"/api/workbench/v1/runner/start", Write::kStart},
    WriteRoute{"/api/workbench/v1/runner/stop", Write::kStop},
    WriteRoute{"/api/workbench/v1/quit", Write::kQuit},
};

std::string API(std::string_view route) {
  return std::string(kAPI) + std::string(route);
}

// One JSON object of at most kMaxGUIBodyBytes, with only R's keys and nothing but white space
// after it.
template <class R>
Result<R> ReadBody(std::string_view body) {
  // The limit is inclusive: 32768 bytes pass, and 32769 are refused before the parser sees them.
  if (body.size() > kMaxGUIBodyBytes) return Fail(std::string(kRequestInvalid), "size");
  Result<json::Value> doc = json::Parse(body, {.max_bytes = kMaxGUIBodyBytes});
  // null and [] are valid JSON but no objects, so they are refused here and never bound.
  if (!doc || !doc->IsObject()) return Fail(std::string(kRequestInvalid), "not an object");
  R out{};
  // Strict binding refuses a key that R does not list, while an absent key keeps its default: {}
  // is a valid Setup of four empty strings.
  if (Result<void> bound = json::Bind(*doc, out, json::Mode::kStrict); !bound) {
    return Fail(std::string(kRequestInvalid), bound.error().code());
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<GUIHandler>> GUIHandler::Create(const Context& ctx, std::string base,
                                                       GUIDesktop& desktop,
                                                       GUIHandlerOptions options) {
  Result<std::string> bytes =
      options.random ? options.random(kTokenBytes) : platform::RandomBytes(kTokenBytes);
  // A short draw counts as a failure too, so no handler is made with a token of fewer than 32
  // bytes.
  if (!bytes || bytes->size() != kTokenBytes) return Fail(std::string(kSessionUnavailable));
  std::string token = platform::HexEncode(*bytes);
  // The raw bytes are wiped once the hexadecimal form exists; token_ keeps that form for the
  // handler's life.
  platform::Cleanse(*bytes);
  return std::unique_ptr<GUIHandler>(
      new GUIHandler(ctx, std::move(base), desktop, std::move(options), std::move(token)));
}

GUIHandler::GUIHandler(const Context& ctx, std::string base, GUIDesktop& desktop,
                       GUIHandlerOptions options, std::string token)
    : gui_ctx_(ctx),
      base_(std::move(base)),
      desktop_(desktop),
      options_(std::move(options)),
      token_(std::move(token)) {}

void GUIHandler::Handle(const Context& ctx, const HttpRequest& req, HttpResponder& res) const {
  // Set before the first possible return, so that refusals carry the fields as well.
  SetWorkbenchHeaders(res.Header());
  if (!OriginGate(req, base_)) return guiError(res, 403, kOriginRejected);

  if (req.method == "GET") {
    for (const Asset& asset : kAssets) {
      // Paths must match whole. A GET that matches no asset and no open read goes on to the token
      // check, so an unknown path without a token gets 403 and not 404.
      if (req.path != asset.path) continue;
      std::optional<std::string_view> bytes = ui_assets::Lookup(asset.key);
      if (!bytes) return ReplyNotFound(res);
      (void)res.Send(200, asset.content_type, *bytes);
      return;
    }
    if (req.path == API("status") || req.path == API("session") || req.path == API("diagnostics")) {
      return openRead(ctx, req, res);
    }
  }

  const std::size_t tokens = req.headers.Count(kTokenHeader);
  // The count comes first because Get is dereferenced: without the header the right side is not
  // evaluated. Two headers are refused even when both hold the right token. The comparison takes
  // constant time so that its duration does not tell how much of a guess matches.
  if (tokens != 1 || !platform::ConstantTimeEqual(*req.headers.Get(kTokenHeader), token_)) {
    return guiError(res, 403, kSessionExpired);
  }

  if (req.method == "GET" && req.path == API("desktop")) {
    auto [limited, cancel] = platform::WithTimeout(ctx, options_.snapshot_limit);
    Result<std::string> snapshot = desktop_.SnapshotJSON(limited, SnapshotPart::kWhole);
    cancel();
    if (!snapshot) return guiError(res, 500, snapshot.error().code());
    return guiJSON(res, *snapshot);
  }
  write(req, res);
}

void GUIHandler::openRead(const Context& ctx, const HttpRequest& req, HttpResponder& res) const {
  if (req.path == API("session")) {
    json::OrderedObject reply;
    reply.Add("token", token_);
    Result<std::string> text = reply.Encode();
    if (!text) return guiError(res, 500, text.error().code());
    return guiJSON(res, *text);
  }
  // Handle sends only three paths here, so what is neither session nor diagnostics is status.
  const bool diagnostics = req.path == API("diagnostics");
  auto [limited, cancel] = platform::WithTimeout(ctx, options_.snapshot_limit);
  Result<std::string> doc = desktop_.SnapshotJSON(
      limited, diagnostics ? SnapshotPart::kDiagnostics : SnapshotPart::kStatus);
  cancel();
  if (!doc) return guiError(res, 500, doc.error().code());
  if (diagnostics) {
    // Set only once the snapshot has succeeded, so that an error reply is not offered as a
    // download.
    res.Header().Set("Content-Disposition",
                     "attachment; filename=\"" + std::string(kDiagnosticsFileName) + "\"");
  }
  guiJSON(res, *doc);
}

void GUIHandler::write(const HttpRequest& req, HttpResponder& res) const {
  const WriteRoute* route = nullptr;
  for (const WriteRoute& r : kWrites) {
    if (req.path == r.path) route = &r;
  }
  // Handle passes on whatever it has not answered, a GET of an unknown path included. Those
  // requests get their 404 here, and below this line route is not null.
  if (req.method != "POST" || route == nullptr) return ReplyNotFound(res);
  // The gate in Handle lets a request without an Origin through; a write must name it.
  if (!platform::OriginAllowed(req, {base_}, platform::AbsentOrigin::kRefuse)) {
    return guiError(res, 403, kOriginRejected);
  }
  const std::size_t types = req.headers.Count("Content-Type");
  // Parameters and letter case do not count: "Application/JSON; charset=utf-8" passes.
  if (types != 1 || platform::MediaType(*req.headers.Get("Content-Type")) != "application/json") {
    return guiError(res, 415, kJSONRequired);
  }

  Result<void> done;
  if (route->write == Write::kSetup) {
    Result<Setup> setup = ReadBody<Setup>(req.body);
    if (!setup) return guiError(res, 400, kRequestInvalid);
    done = desktop_.Configure(setup->RunnerPath, setup->RunnerConfig, setup->BridgeConfig,
                              setup->PairingJSON);
    // Wiped after Configure has returned, whether or not it succeeded.
    platform::Cleanse(setup->PairingJSON);
  } else {
    if (!ReadBody<EmptyRequest>(req.body)) return guiError(res, 400, kRequestInvalid);
    switch (route->write) {
      case Write::kStart:
        // The runner must outlive the request that starts it, so it gets the GUI mode's context
        // and not the request's.
        done = desktop_.Start(gui_ctx_);
        break;
      case Write::kStop: {
        auto [limited, cancel] = platform::WithTimeout(gui_ctx_, options_.stop_limit);
        done = desktop_.Stop(limited);
        cancel();
        break;
      }
      // This is kQuit, since kSetup was handled above. A new Write value needs a case of its own,
      // or it would call Quit.
      default: {
        auto [limited, cancel] = platform::WithTimeout(gui_ctx_, options_.quit_limit);
        done = desktop_.Quit(limited);
        cancel();
        break;
      }
    }
  }
  if (!done) return guiError(res, 409, done.error().code());
  (void)res.Send(204, "", "");
}

}  // namespace vantorra::workbench
