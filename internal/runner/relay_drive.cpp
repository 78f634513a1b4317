// The relay's requests that show or drive the browser once the relay session passed: the
// picture stream of an open "relay" handoff, and the view, input and action requests, decided
// afresh on each request between screencast mode and controls mode.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "internal/platform/encoding.h"
#include "internal/runner/engine.h"
#include "internal/runner/relay.h"
#include "internal/runner/relay_internal.h"

namespace vantorra::runner {
namespace {

using operations::Step;
using platform::HttpResponder;
using relay_detail::NotFound;
using relay_detail::Refuse;
using relay_detail::SendJson;

constexpr std::string_view kRelayMode = "relay";

bool RelayHandoffOpen(const LiveHandoff& live) {
  return live.Handoff.has_value() && live.Mode == kRelayMode;
}

// Whether `now` is still the task, step and browser session the request was admitted for.
bool SameTask(const std::optional<Live>& now, const Live& admitted) {
  return now && now->Human && now->Assignment.Task.ID == admitted.Assignment.Task.ID &&
         now->Assignment.Task.Step == admitted.Assignment.Task.Step &&
         now->Session.ID == admitted.Session.ID;
}

// A screenshot the page can show: a PNG whose data is standard base64.
bool ShowableScreenshot(const Screenshot& shot) {
  if (shot.ContentType != "image/png") return false;
  Result<std::string> bytes = platform::Base64Decode(shot.DataBase64);
  return bytes && !bytes->empty();
}

}  // namespace

void RelayHandler::stream(const Context& ctx, const Live& live, HttpResponder& res) {
  const LiveHandoff opened = engine_.liveHandoff();
  if (!RelayHandoffOpen(opened)) return Refuse(res, 409, kRelayNoHumanSession);
  const std::string handoff_id = opened.Handoff->ID;
  auto same_handoff = [&] {
    const LiveHandoff now = engine_.liveHandoff();
    return now.Handoff && now.Handoff->ID == handoff_id;
  };

  if (!res.StartStream(200, "text/event-stream")) return;
  ScreencastStream cast = engine_.Bridge.Screencast(ctx, live.Session.ID);
  for (;;) {
    auto [wait, stop] = platform::WithTimeout(ctx, options_.stream_check);
    Result<ScreencastFrame> frame = cast.Items().Receive(wait);
    stop();
    if (!frame) {
      // The bridge's stream ended or failed, or the request ended: done. A quiet moment: the
      // handoff may have ended meanwhile.
      if (frame.error() == platform::kChannelClosed || ctx.Done() || !same_handoff()) return;
      continue;
    }
    std::string event = "event: frame\ndata: ";
    event += platform::Base64Encode(frame->Data);
    event += "\n\n";
    if (!res.Write(event)) return;  // the client went away or the write time-out passed
    if (!same_handoff()) return;
  }
}

void RelayHandler::drive(const Context& ctx, std::string_view path, RelayBody& body,
                         const Live& live, HttpResponder& res) {
  std::lock_guard browser(engine_.browserMu);
  if (!SameTask(engine_.activeSnapshot(), live)) return Refuse(res, 409, kRelayLeaseLost);
  if (!relayCheck(ctx, live)) return Refuse(res, 409, kRelayLeaseLost);
  const std::vector<Step> controls = relayControls(live.Assignment);

  const LiveHandoff handoff = engine_.liveHandoff();
  if (RelayHandoffOpen(handoff)) {
    if (path == "/view") {
      return SendJson(res, relay_detail::ScreencastView{.Reason = handoff.Handoff->Reason,
                                                        .ExpiresAt = handoff.Handoff->ExpiresAt});
    }
    if (path == "/input") {
      Result<void> sent = engine_.relayInput(ctx, body.Events, live.Session);
      if (!sent) return Refuse(res, 409, sent.error().code());
      return SendJson(res, relay_detail::OkReply{});
    }
    return Refuse(res, 403, kRelayActionDenied);
  }
  if (path == "/view") return view(ctx, live, controls, res);
  if (path == "/action") return act(ctx, body, live, controls, res);
  NotFound(res);
}

void RelayHandler::view(const Context& ctx, const Live& live, const std::vector<Step>& controls,
                        HttpResponder& res) {
  if (!engine_.preAction(ctx, /*allow_blank=*/false, live.Assignment, live.Session)) {
    return Refuse(res, 409, kRelaySessionLost);
  }
  Result<Screenshot> shot = engine_.Bridge.Screenshot(ctx, live.Session.ID);
  if (!shot || !ShowableScreenshot(*shot)) return Refuse(res, 409, kRelaySessionLost);
  if (!relayCheck(ctx, live)) return Refuse(res, 409, kRelayLeaseLost);
  relay_detail::ControlsView reply{.Screenshot = std::move(shot->DataBase64)};
  reply.Controls.assign(controls.begin(), controls.end());
  SendJson(res, reply);
}

void RelayHandler::act(const Context& ctx, RelayBody& body, const Live& live,
                       const std::vector<Step>& controls, HttpResponder& res) {
  if (body.Index < 0 || static_cast<std::size_t>(body.Index) >= controls.size()) {
    return Refuse(res, 403, kRelayActionDenied);
  }
  const Step& control = controls[static_cast<std::size_t>(body.Index)];
  // A login challenge on the page is no reason to refuse the person's control.
  StepOutcome seen = engine_.observe(ctx, /*login_tolerated=*/true, live.Assignment, live.Session,
                                     control.Locator);
  if (!seen.Outcome || !seen.Observation.Found) return Refuse(res, 409, kRelayLocatorDenied);
  const std::string& selector = seen.Observation.Selector;
  const bool click = control.Action == "click";
  if (!click && body.Value.size() > kMaxRelayValueBytes) {
    return Refuse(res, 400, kRelayValueTooLarge);
  }

  Result<void> acted = engine_.preAction(ctx, /*allow_blank=*/false, live.Assignment, live.Session);
  if (acted) acted = relayCheck(ctx, live);
  if (acted) {
    Result<ActionResult> done =
        click ? engine_.Bridge.Click(ctx, live.Session.ID, "", selector)
              : engine_.Bridge.Type(ctx, live.Session.ID, "", selector, body.Value, /*clear=*/true);
    if (!done || !done->OK) acted = platform::Fail(std::string(kRelayActionUnconfirmed));
  }
  platform::Cleanse(body.Value);  // the typed text is not kept beyond its one use
  if (!acted) return Refuse(res, 409, kRelayActionUnconfirmed);
  StepOutcome after = engine_.observe(ctx, /*login_tolerated=*/true, live.Assignment, live.Session,
                                      control.Locator);
  if (!after.Outcome) return Refuse(res, 409, kRelayActionUnconfirmed);
  SendJson(res, relay_detail::OkReply{});
}

}  // namespace vantorra::runner
