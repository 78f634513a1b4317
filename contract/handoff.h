// The bridge's handoff records: the request bodies of "POST /v1/sessions/{id}/handoff",
// ".../resume", ".../input" and ".../recording/start", and the `HandoffResponse` the handoff and
// resume routes answer with, holding the open `Handoff`. The bridge reads the requests and
// writes the replies, the runner the other way round.
//
//   contract::HandoffRequest body{.Reason = "captcha", .Mode = "relay", .TTLSeconds = 600};
//   contract::HandoffResponse r = ...;            // r.Owner "agent", r.Handoff->ID "handoff-1"
//
// Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/json.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::contract {

namespace json = platform::json;

// The reasons a session is handed to a person for.
inline constexpr std::array<std::string_view, 7> kHandoffReasons = {
    "identity", "platform_risk", "payment", "captcha", "mfa", "otp", "unknown_page"};
// How the person takes control: remotely, through the runner's relay, or at the machine.
inline constexpr std::string_view kRelayMode = "relay";
inline constexpr std::string_view kLocalWindowMode = "local_window";
// Who drives a session.
inline constexpr std::string_view kOwnerAgent = "agent";
inline constexpr std::string_view kOwnerHuman = "human";

// A handoff: the session handed to a person until it is taken back or expires.
struct Handoff {
  std::string ID{};
  std::string Reason{};
  std::string Mode{};
  platform::Time Since{};      // when the bridge opened it
  platform::Time ExpiresAt{};  // when the bridge takes the session back by itself

  friend bool operator==(const Handoff&, const Handoff&) = default;
};
constexpr auto jsonFields(json::Tag<Handoff>) {
  using json::Field;
  using R = Handoff;
  return json::Fields(Field{"id", &R::ID}, Field{"reason", &R::Reason}, Field{"mode", &R::Mode},
                      Field{"since", &R::Since}, Field{"expires_at", &R::ExpiresAt});
}

// What the handoff and resume routes answer: who owns the session now, and the handoff.
struct HandoffResponse {
  std::string Owner{};
  std::optional<contract::Handoff> Handoff{};

  friend bool operator==(const HandoffResponse&, const HandoffResponse&) = default;
};
constexpr auto jsonFields(json::Tag<HandoffResponse>) {
  using json::Field, json::kOmit;
  using R = HandoffResponse;
  return json::Fields(Field{"owner", &R::Owner}, Field{"handoff", &R::Handoff, kOmit});
}

struct HandoffRequest {
  std::string Reason{};
  std::string Mode{};
  std::int64_t TTLSeconds = 0;  // ttl_seconds
};
constexpr auto jsonFields(json::Tag<HandoffRequest>) {
  using json::Field;
  using R = HandoffRequest;
  return json::Fields(Field{"reason", &R::Reason}, Field{"mode", &R::Mode},
                      Field{"ttl_seconds", &R::TTLSeconds});
}

struct ResumeRequest {
  std::string HandoffID{};
};
constexpr auto jsonFields(json::Tag<ResumeRequest>) {
  return json::Fields(json::Field{"handoff_id", &ResumeRequest::HandoffID});
}

// A person's input events for the open handoff, each an object with a `type` ("mouseMoved",
// "mousePressed", "mouseReleased", "mouseWheel", "keyDown", "keyUp", "insertText") and its
// members (`x`, `y`, `button`, `deltaX`, `deltaY`, `key`, `code`, `text`, `modifiers`).
struct InputRequest {
  std::string HandoffID{};
  json::List<json::Value> Events{};
};
constexpr auto jsonFields(json::Tag<InputRequest>) {
  using json::Field;
  using R = InputRequest;
  return json::Fields(Field{"handoff_id", &R::HandoffID}, Field{"events", &R::Events});
}

struct RecordingStartRequest {
  bool CaptureValues = false;  // record what is typed; otherwise only that something was
  std::string Frames{};        // "all" or "main"
  std::int64_t MaxEvents = 0;  // the most events the recording keeps
};
constexpr auto jsonFields(json::Tag<RecordingStartRequest>) {
  using json::Field;
  using R = RecordingStartRequest;
  return json::Fields(Field{"capture_values", &R::CaptureValues}, Field{"frames", &R::Frames},
                      Field{"max_events", &R::MaxEvents});
}

}  // namespace vantorra::contract
