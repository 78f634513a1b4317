// The element actions: resolving an element, clicking, typing and setting the files of a file
// input, through small functions called on the element in the page.
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "internal/chromium/browser.h"
#include "internal/chromium/browser_internal.h"

namespace vantorra::chromium {

namespace fs = std::filesystem;
using detail::Obj;
using detail::Refused;
using detail::TextOf;
using detail::ValueOf;
using platform::Fail;

namespace {

// Page functions, called with `this` bound to the element.

// The element's centre in the viewport after scrolling it into view, or null when it has no
// box.
constexpr std::string_view kCentreFunction = R"(function() {
  if (!this.isConnected) return null;
  this.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
  const r = this.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  return [r.left + r.width / 2, r.top + r.height / 2];
})";

// Focuses an editable element and, when asked, selects its content; false when the element
// cannot take text.
constexpr std::string_view kFocusFunction = R"(function(clear) {
  const editable = this.isContentEditable ||
      ((this instanceof HTMLInputElement || this instanceof HTMLTextAreaElement) &&
       !this.readOnly && !this.disabled);
  if (!this.isConnected || !editable) return false;
  this.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
  this.focus();
  const active = document.activeElement;
  if (active !== this && !this.contains(active)) return false;
  if (clear) {
    if (this.isContentEditable) {
      const range = document.createRange();
      range.selectNodeContents(this);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    } else {
      this.select();
    }
  }
  return true;
})";

// A text node stands for its parent element.
constexpr std::string_view kElementFunction =
    "function() { return this.nodeType === 1 ? this : this.parentElement; }";

// Whether the element is a file input, and whether it takes several files.
constexpr std::string_view kFileInputFunction = R"(function() {
  const file = this instanceof HTMLInputElement && this.type === 'file';
  return {file, multiple: file && this.multiple};
})";

// What a file input holds: the number of files and each file's SHA-256 as the page reads it.
constexpr std::string_view kFileDigestsFunction = R"(async function() {
  const files = Array.from(this.files || []);
  if (!(self.crypto && crypto.subtle)) return {selected: files.length, sha256: null};
  const sha256 = [];
  for (const file of files) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await file.arrayBuffer()));
    sha256.push(Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''));
  }
  return {selected: files.length, sha256};
})";

}  // namespace

Result<json::Value> Browser::callOn(const Context& ctx, const std::string& session,
                                    const std::string& object, std::string_view function,
                                    json::Array args, bool await_promise) {
  json::Array arguments;
  for (json::Value& a : args)
    arguments.push_back(Obj({{"value", std::move(a)}}));
  Result<json::Value> reply =
      connection_->Call(ctx, "Runtime.callFunctionOn",
                        Obj({{"objectId", json::Value(object)},
                             {"functionDeclaration", json::Value(function)},
                             {"arguments", json::Value(std::move(arguments))},
                             {"returnByValue", json::Value(true)},
                             {"awaitPromise", json::Value(await_promise)}}),
                        session);
  if (!reply) return Fail(reply.error());
  return ValueOf(*reply);
}

Result<std::string> Browser::resolve(const Context& ctx, const std::string& session,
                                     const Element& element) {
  // The caller releases the returned object (Runtime.releaseObject) when it is done with it.
  std::string object;
  if (!element.selector.empty()) {
    std::string expression = "document.querySelector(";
    json::AppendString(expression, element.selector);
    expression += ")";
    Result<json::Value> reply = connection_->Call(
        ctx, "Runtime.evaluate",
        Obj({{"expression", json::Value(expression)}, {"returnByValue", json::Value(false)}}),
        session);
    if (!reply) return Fail(reply.error());
    if (const json::Value* ex = reply->Find("exceptionDetails"); ex && !ex->IsNull()) {
      return Fail(std::string(kSelectorInvalid));
    }
    const json::Value* result = reply->Find("result");
    object = result ? TextOf(*result, "objectId") : std::string();
    if (object.empty()) return Fail(std::string(kElementNotFound));
    return object;
  }
  if (element.node <= 0) return Fail(std::string(kElementNotFound));
  Result<json::Value> reply = connection_->Call(
      ctx, "DOM.resolveNode", Obj({{"backendNodeId", json::Value(element.node)}}), session);
  if (!reply) return Fail(Refused(reply.error(), kElementNotFound));
  const json::Value* node = reply->Find("object");
  object = node ? TextOf(*node, "objectId") : std::string();
  if (object.empty()) return Fail(std::string(kElementNotFound));
  Result<json::Value> as_element =
      connection_->Call(ctx, "Runtime.callFunctionOn",
                        Obj({{"objectId", json::Value(object)},
                             {"functionDeclaration", json::Value(kElementFunction)},
                             {"returnByValue", json::Value(false)}}),
                        session);
  (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(object)}}),
                          session);
  if (!as_element) return Fail(as_element.error());
  const json::Value* result = as_element->Find("result");
  object = result ? TextOf(*result, "objectId") : std::string();
  if (object.empty()) return Fail(std::string(kElementNotFound));
  return object;
}

Result<void> Browser::Click(const Context& ctx, const Element& element) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<std::string> object = resolve(ctx, *session, element);
  if (!object) return Fail(object.error());
  Result<json::Value> centre = callOn(ctx, *session, *object, kCentreFunction);
  (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(*object)}}),
                          *session);
  if (!centre) return Fail(centre.error());
  if (!centre->IsArray() || centre->AsArray().size() != 2 || !centre->AsArray()[0].IsNumber() ||
      !centre->AsArray()[1].IsNumber()) {
    return Fail(std::string(kElementNotVisible));
  }
  double x = centre->AsArray()[0].ToDouble();
  double y = centre->AsArray()[1].ToDouble();
  struct Step {
    std::string_view type;
    int buttons;
  };
  for (Step step : {Step{"mouseMoved", 0}, Step{"mousePressed", 1}, Step{"mouseReleased", 0}}) {
    json::Object params{{"type", json::Value(step.type)},
                        {"x", json::Value(x)},
                        {"y", json::Value(y)},
                        {"buttons", json::Value(step.buttons)}};
    if (step.type != "mouseMoved") {
      params.emplace_back("button", json::Value("left"));
      params.emplace_back("clickCount", json::Value(1));
    }
    if (auto r =
            connection_->Call(ctx, "Input.dispatchMouseEvent", Obj(std::move(params)), *session);
        !r) {
      return Fail(r.error());
    }
  }
  return {};
}

Result<void> Browser::Type(const Context& ctx, const Element& element, std::string_view text,
                           bool clear) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<std::string> object = resolve(ctx, *session, element);
  if (!object) return Fail(object.error());
  Result<json::Value> focused =
      callOn(ctx, *session, *object, kFocusFunction, json::Array{json::Value(clear)});
  (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(*object)}}),
                          *session);
  if (!focused) return Fail(focused.error());
  if (!focused->IsBool() || !focused->AsBool()) return Fail(std::string(kElementNotEditable));
  if (!text.empty()) {
    if (auto r = connection_->Call(ctx, "Input.insertText", Obj({{"text", json::Value(text)}}),
                                   *session);
        !r) {
      return Fail(r.error());
    }
    return {};
  }
  if (!clear) return {};
  for (std::string_view type : {"rawKeyDown", "keyUp"}) {
    if (auto r = connection_->Call(ctx, "Input.dispatchKeyEvent",
                                   Obj({{"type", json::Value(type)},
                                        {"key", json::Value("Backspace")},
                                        {"code", json::Value("Backspace")},
                                        {"windowsVirtualKeyCode", json::Value(8)}}),
                                   *session);
        !r) {
      return Fail(r.error());
    }
  }
  return {};
}

Result<FileSelection> Browser::SetFiles(const Context& ctx, const Element& element,
                                        const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    std::error_code ec;
    if (!fs::path(p).is_absolute() || !fs::is_regular_file(p, ec)) {
      return Fail(std::string(kFileInputRefused), "not a readable file");
    }
  }
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  Result<std::string> object = resolve(ctx, *session, element);
  if (!object) return Fail(object.error());
  auto release = [&] {
    (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(*object)}}),
                            *session);
  };
  Result<json::Value> input = callOn(ctx, *session, *object, kFileInputFunction);
  if (!input) {
    release();
    return Fail(input.error());
  }
  auto flag = [&](std::string_view key) {
    const json::Value* v = input->Find(key);
    return v && v->IsBool() && v->AsBool();
  };
  if (!flag("file")) {
    release();
    return Fail(std::string(kElementNotFileInput));
  }
  if (paths.size() > 1 && !flag("multiple")) {
    release();
    return Fail(std::string(kFileInputRefused), "several files for a single-file input");
  }
  json::Array files;
  for (const std::string& p : paths)
    files.emplace_back(p);
  if (auto r = connection_->Call(
          ctx, "DOM.setFileInputFiles",
          Obj({{"files", json::Value(std::move(files))}, {"objectId", json::Value(*object)}}),
          *session);
      !r) {
    release();
    return Fail(Refused(r.error(), kFileInputRefused));
  }
  Result<json::Value> held =
      callOn(ctx, *session, *object, kFileDigestsFunction, {}, /*await_promise=*/true);
  release();
  if (!held) return Fail(held.error());
  FileSelection out;
  if (const json::Value* n = held->Find("selected"); n && n->IsNumber()) {
    out.selected = static_cast<std::int64_t>(n->ToDouble());
  }
  if (const json::Value* list = held->Find("sha256"); list && list->IsArray()) {
    for (const json::Value& h : list->AsArray()) {
      if (h.IsString()) out.sha256.push_back(h.AsString());
    }
  }
  return out;
}

}  // namespace vantorra::chromium
