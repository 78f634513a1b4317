// A person's input events ("POST /v1/sessions/{id}/input") read into the browser's input
// events. Private to internal/devbridge.
//
//   Result<std::vector<BrowserInput>> in = ReadInput(body.Events);
//   for (const BrowserInput& e : *in) ... browser.DispatchMouse(ctx, e.mouse) ...
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/chromium/browser.h"
#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace vantorra::devbridge {

inline constexpr std::size_t kMaxInputEvents = 100;
inline constexpr std::size_t kMaxInputTextBytes = 64;
// The largest coordinate or wheel delta accepted, in CSS pixels.
inline constexpr double kMaxInputCoordinate = 100000;

struct BrowserInput {
  enum class Kind { kMouse, kKey, kText };
  Kind kind = Kind::kMouse;
  chromium::MouseInput mouse{};
  chromium::KeyInput key{};
  std::string text{};  // kText: the text to insert
};

// Reads 1 to kMaxInputEvents events, each an object whose `type` is one of:
//   "mouseMoved", "mousePressed", "mouseReleased": `x` and `y` (numbers from 0 to
//     kMaxInputCoordinate), `button` ("none", "left", "middle", "right"; "left" by default for
//     a press or release, "none" for a move), `clickCount` (default 1 for a press or release);
//   "mouseWheel": `x`, `y`, `deltaX` and `deltaY` (numbers, default 0);
//   "keyDown": `key` or `text`, `code`; a `text` types it, Enter types a line end, other keys
//     are only pressed; "keyUp": `key`, `code`;
//   "insertText": `text`, not empty.
// Every event may carry `modifiers` (0 to 15). A `text` is at most kMaxInputTextBytes bytes of
// UTF-8. Code: "invalid_request" with a detail naming what is wrong.
platform::Result<std::vector<BrowserInput>> ReadInput(
    const std::vector<platform::json::Value>& events);

}  // namespace vantorra::devbridge
