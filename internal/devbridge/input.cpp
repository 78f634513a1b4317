#include "internal/devbridge/input.h"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/platform/utf8.h"

namespace vantorra::devbridge {

namespace json = platform::json;
using platform::Fail;
using platform::Result;

namespace {

// The Windows virtual key codes of the keys pressed without text.
struct NamedKey {
  std::string_view key;
  int code;
};
constexpr std::array<NamedKey, 15> kNamedKeys = {{{"Backspace", 8},
                                                  {"Tab", 9},
                                                  {"Enter", 13},
                                                  {"Shift", 16},
                                                  {"Control", 17},
                                                  {"Alt", 18},
                                                  {"Escape", 27},
                                                  {"PageUp", 33},
                                                  {"PageDown", 34},
                                                  {"End", 35},
                                                  {"Home", 36},
                                                  {"ArrowLeft", 37},
                                                  {"ArrowUp", 38},
                                                  {"ArrowRight", 39},
                                                  {"ArrowDown", 40}}};

int KeyCode(std::string_view key) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.key == key) return k.code;
  }
  if (key == "Delete") return 46;
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return c;
  }
  return 0;
}

// The text member `key`: nullopt when absent; an error when it is not text or too long.
Result<std::optional<std::string>> Text(const json::Value& event, std::string_view key,
                                        std::size_t limit) {
  const json::Value* v = event.Find(key);
  if (!v) return std::optional<std::string>();
  if (!v->IsString() || v->AsString().size() > limit || !platform::ValidUtf8(v->AsString())) {
    return Fail("invalid_request", std::string(key));
  }
  return std::optional<std::string>(v->AsString());
}

// The number member `key` within [low, high]; `fallback` when absent.
Result<double> Number(const json::Value& event, std::string_view key, double low, double high,
                      std::optional<double> fallback) {
  const json::Value* v = event.Find(key);
  if (!v) {
    if (fallback) return *fallback;
    return Fail("invalid_request", std::string(key));
  }
  if (!v->IsNumber() || !std::isfinite(v->ToDouble()) || v->ToDouble() < low ||
      v->ToDouble() > high) {
    return Fail("invalid_request", std::string(key));
  }
  return v->ToDouble();
}

int ButtonBit(std::string_view button) {
  if (button == "left") return 1;
  if (button == "right") return 2;
  if (button == "middle") return 4;
  return 0;
}

Result<BrowserInput> ReadMouse(const json::Value& event, const std::string& type, int modifiers) {
  BrowserInput in{.kind = BrowserInput::Kind::kMouse};
  chromium::MouseInput& m = in.mouse;
  m.type = type;
  m.modifiers = modifiers;
  Result<double> x = Number(event, "x", 0, kMaxInputCoordinate, std::nullopt);
  Result<double> y = Number(event, "y", 0, kMaxInputCoordinate, std::nullopt);
  if (!x) return Fail(std::move(x.error()));
  if (!y) return Fail(std::move(y.error()));
  m.x = *x;
  m.y = *y;
  if (type == "mouseWheel") {
    Result<double> dx = Number(event, "deltaX", -kMaxInputCoordinate, kMaxInputCoordinate, 0.0);
    Result<double> dy = Number(event, "deltaY", -kMaxInputCoordinate, kMaxInputCoordinate, 0.0);
    if (!dx) return Fail(std::move(dx.error()));
    if (!dy) return Fail(std::move(dy.error()));
    m.delta_x = *dx;
    m.delta_y = *dy;
    return in;
  }
  const bool moved = type == "mouseMoved";
  Result<std::optional<std::string>> button = Text(event, "button", 16);
  if (!button) return Fail(std::move(button.error()));
  m.button = button->value_or(moved ? "none" : "left");
  if (m.button != "none" && ButtonBit(m.button) == 0) {
    return Fail("invalid_request", "button");
  }
  if (!moved) {
    Result<double> clicks = Number(event, "clickCount", 0, 3, 1.0);
    if (!clicks) return Fail(std::move(clicks.error()));
    m.click_count = static_cast<int>(*clicks);
  }
  m.buttons = type == "mousePressed" ? ButtonBit(m.button) : 0;
  return in;
}

Result<BrowserInput> ReadKey(const json::Value& event, const std::string& type, int modifiers) {
  BrowserInput in{.kind = BrowserInput::Kind::kKey};
  chromium::KeyInput& k = in.key;
  k.modifiers = modifiers;
  Result<std::optional<std::string>> key = Text(event, "key", kMaxInputTextBytes);
  Result<std::optional<std::string>> code = Text(event, "code", kMaxInputTextBytes);
  Result<std::optional<std::string>> text = Text(event, "text", kMaxInputTextBytes);
  if (!key) return Fail(std::move(key.error()));
  if (!code) return Fail(std::move(code.error()));
  if (!text) return Fail(std::move(text.error()));
  k.text = text->value_or("");
  k.key = key->value_or(k.text);
  k.code = code->value_or("");
  if (k.key.empty()) return Fail("invalid_request", "key");
  k.key_code = KeyCode(k.key);
  if (type == "keyUp") {
    k.type = "keyUp";
    k.text.clear();
  } else if (k.key == "Enter") {
    k.type = "keyDown";
    k.text = "\r";
  } else {
    k.type = k.text.empty() ? "rawKeyDown" : "keyDown";
  }
  return in;
}

}  // namespace

Result<std::vector<BrowserInput>> ReadInput(const std::vector<json::Value>& events) {
  if (events.empty() || events.size() > kMaxInputEvents) {
    return Fail("invalid_request", "events");
  }
  std::vector<BrowserInput> out;
  out.reserve(events.size());
  for (const json::Value& event : events) {
    if (!event.IsObject()) return Fail("invalid_request", "event");
    Result<std::optional<std::string>> type = Text(event, "type", 32);
    if (!type || !*type) return Fail("invalid_request", "type");
    Result<double> modifiers = Number(event, "modifiers", 0, 15, 0.0);
    if (!modifiers || *modifiers != std::floor(*modifiers)) {
      return Fail("invalid_request", "modifiers");
    }
    const std::string& t = **type;
    const int mods = static_cast<int>(*modifiers);
    Result<BrowserInput> in = Fail("invalid_request", "type");
    if (t == "mouseMoved" || t == "mousePressed" || t == "mouseReleased" || t == "mouseWheel") {
      in = ReadMouse(event, t, mods);
    } else if (t == "keyDown" || t == "keyUp") {
      in = ReadKey(event, t, mods);
    } else if (t == "insertText") {
      Result<std::optional<std::string>> text = Text(event, "text", kMaxInputTextBytes);
      if (!text || !*text || (*text)->empty()) return Fail("invalid_request", "text");
      in = BrowserInput{.kind = BrowserInput::Kind::kText, .text = std::move(**text)};
    }
    if (!in) return Fail(std::move(in.error()));
    out.push_back(std::move(*in));
  }
  return out;
}

}  // namespace vantorra::devbridge
