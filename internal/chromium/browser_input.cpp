// A person's input through the DevTools input domain, the descriptions of the elements it acts
// on, and the taps on protocol events.
#include <utility>

#include "internal/chromium/browser.h"
#include "internal/chromium/browser_internal.h"

namespace vantorra::chromium {

using detail::Obj;
using detail::Refused;
using detail::TextOf;
using platform::Fail;

namespace {

// The element a person acts on when they press at a node: the node's element, or the nearest
// ancestor that is a link, a control, has a role or a click handler. Called with `this` bound to
// the node hit.
constexpr std::string_view kActedOnFunction = R"(function() {
  const element = this.nodeType === 1 ? this : this.parentElement;
  if (!element) return null;
  const acted = element.closest(
      'a[href], button, input, select, textarea, label, summary, [role], [onclick], ' +
      '[contenteditable]:not([contenteditable="false"])');
  return acted || element;
})";

// The accessibility role and name of `node`: its own entry of the partial tree.
std::pair<std::string, std::string> RoleAndName(const json::Value& reply) {
  // Only the first entry of `nodes` is read, as describe asks for the node without its relatives.
  // A reply with no list, or an empty one, gives two empty strings.
  const json::Value* nodes = reply.Find("nodes");
  if (!nodes || !nodes->IsArray() || nodes->AsArray().empty()) return {};
  const json::Value& first = nodes->AsArray().front();
  // The protocol wraps role and name in objects that hold the text under `value`, hence the two
  // lookups. A value that is absent or not a string becomes "".
  auto value_of = [&](std::string_view key) {
    const json::Value* v = first.Find(key);
    if (!v) return std::string();
    const json::Value* inner = v->Find("value");
    return inner && inner->IsString() ? inner->AsString() : std::string();
  };
  return {value_of("role"), value_of("name")};
}

}  // namespace

// Sends one mouse event to the active tab and waits for the browser's answer. A click is several
// calls by the caller: a move, a press and a release, each with its own `buttons` and
// `click_count`.
Result<void> Browser::DispatchMouse(const Context& ctx, const MouseInput& input) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  json::Object params{{"type", json::Value(input.type)},
                      {"x", json::Value(input.x)},
                      {"y", json::Value(input.y)},
                      {"button", json::Value(input.button)},
                      {"buttons", json::Value(input.buttons)},
                      {"clickCount", json::Value(input.click_count)},
                      {"modifiers", json::Value(input.modifiers)}};
  // Wheel distances are sent for a wheel event only; for the other types whatever the deltas hold
  // is left out.
  if (input.type == "mouseWheel") {
    params.emplace_back("deltaX", json::Value(input.delta_x));
    params.emplace_back("deltaY", json::Value(input.delta_y));
  }
  if (auto r = connection_->Call(ctx, "Input.dispatchMouseEvent", Obj(std::move(params)), *session);
      !r) {
    return Fail(r.error());
  }
  return {};
}

// Sends one key event, so a full key press takes two calls, a down and an up.
Result<void> Browser::DispatchKey(const Context& ctx, const KeyInput& input) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  json::Object params{{"type", json::Value(input.type)},
                      {"key", json::Value(input.key)},
                      {"code", json::Value(input.code)},
                      {"modifiers", json::Value(input.modifiers)}};
  // The text is what a key down types into the page. A key that types nothing, such as Backspace,
  // leaves it empty, and both members are then omitted.
  if (!input.text.empty()) {
    params.emplace_back("text", json::Value(input.text));
    params.emplace_back("unmodifiedText", json::Value(input.text));
  }
  // Zero stands for "no key code" and is not sent. Otherwise the same number goes out as the
  // Windows and the native code, as with 8 for Backspace.
  if (input.key_code != 0) {
    params.emplace_back("windowsVirtualKeyCode", json::Value(input.key_code));
    params.emplace_back("nativeVirtualKeyCode", json::Value(input.key_code));
  }
  if (auto r = connection_->Call(ctx, "Input.dispatchKeyEvent", Obj(std::move(params)), *session);
      !r) {
    return Fail(r.error());
  }
  return {};
}

// Puts the whole text in at the page's focus in one step. No key is pressed, so the page's key
// handlers do not see it; use DispatchKey where they must.
Result<void> Browser::InsertText(const Context& ctx, std::string_view text) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  if (auto r =
          connection_->Call(ctx, "Input.insertText", Obj({{"text", json::Value(text)}}), *session);
      !r) {
    return Fail(r.error());
  }
  return {};
}

// Turns a handle to a page object into a NodeInfo; NodeAt and FocusedNode both end here. It takes
// over `object` and releases it on every path, so a caller must not use the handle afterwards. The
// page first climbs to the element a person would act on, then the DOM and accessibility domains
// describe that element.
Result<NodeInfo> Browser::describe(const Context& ctx, const std::string& session,
                                   const std::string& object) {
  // A remote handle keeps its object alive in the page until it is released. The release is posted
  // and its outcome ignored, since the description does not depend on it.
  auto release = [&](const std::string& id) {
    (void)connection_->Post("Runtime.releaseObject", Obj({{"objectId", json::Value(id)}}), session);
  };
  // `returnByValue` is false because the next command needs a handle to the element, not a JSON
  // copy of it.
  Result<json::Value> acted =
      connection_->Call(ctx, "Runtime.callFunctionOn",
                        Obj({{"objectId", json::Value(object)},
                             {"functionDeclaration", json::Value(kActedOnFunction)},
                             {"returnByValue", json::Value(false)}}),
                        session);
  // Released before the error check, so a failed call does not leave the handle behind. The
  // element found has a handle of its own.
  release(object);
  if (!acted) return Fail(acted.error());
  const json::Value* result = acted->Find("result");
  const std::string element = result ? TextOf(*result, "objectId") : std::string();
  // The page function returns null for a node with no element around it; a null has no `objectId`,
  // so it ends here as an element not found.
  if (element.empty()) return Fail(std::string(kElementNotFound));

  Result<json::Value> described = connection_->Call(
      ctx, "DOM.describeNode", Obj({{"objectId", json::Value(element)}}), session);
  // The second handle is also let go before the reply is checked, so both outcomes free it.
  release(element);
  // A command the browser refused is reported as a missing element; other errors, such as a closed
  // browser, pass through unchanged.
  if (!described) return Fail(Refused(described.error(), kElementNotFound));
  const json::Value* node = described->Find("node");
  if (!node) return Fail(std::string(kElementNotFound));

  NodeInfo info;
  if (const json::Value* id = node->Find("backendNodeId");
      id && id->kind() == json::Value::Kind::kInt) {
    info.node = id->AsInt();
  }
  // For an HTML element the local name is in lower case, "button" and not "BUTTON".
  info.tag = TextOf(*node, "localName");
  if (const json::Value* attributes = node->Find("attributes");
      attributes && attributes->IsArray()) {
    const json::Array& list = attributes->AsArray();
    // The protocol sends attributes as one flat list of names and values in turn: ["id", "go",
    // "type", "file"] gives ("id", "go") and ("type", "file"). The `i + 1` bound leaves out a last
    // name without a value.
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      if (list[i].IsString() && list[i + 1].IsString()) {
        info.attributes.emplace_back(list[i].AsString(), list[i + 1].AsString());
      }
    }
  }
  // The accessibility lookup goes by backend id, so it is skipped when the reply gave none.
  if (info.node > 0) {
    Result<json::Value> ax = connection_->Call(
        ctx, "Accessibility.getPartialAXTree",
        Obj({{"backendNodeId", json::Value(info.node)}, {"fetchRelatives", json::Value(false)}}),
        session);
    // Role and name are extras: if this call fails they stay empty and the rest of the description
    // is still returned.
    if (ax) std::tie(info.role, info.name) = RoleAndName(*ax);
  }
  return info;
}

// Goes from a point to a backend node id, from that to an object handle, and from that to
// describe. All commands use the session read at the start, so they address the same tab.
Result<NodeInfo> Browser::NodeAt(const Context& ctx, double x, double y) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  // The protocol takes whole pixels, so the casts cut the fraction: 103.7 becomes 103. With
  // `ignorePointerEventsNone`, elements styled `pointer-events: none` can be hit too.
  Result<json::Value> hit = connection_->Call(ctx, "DOM.getNodeForLocation",
                                              Obj({{"x", json::Value(static_cast<std::int64_t>(x))},
                                                   {"y", json::Value(static_cast<std::int64_t>(y))},
                                                   {"ignorePointerEventsNone", json::Value(true)}}),
                                              *session);
  if (!hit) return Fail(Refused(hit.error(), kElementNotFound));
  const json::Value* backend = hit->Find("backendNodeId");
  if (!backend || backend->kind() != json::Value::Kind::kInt) {
    return Fail(std::string(kElementNotFound));
  }
  // The frame is known only from this reply; describe cannot supply it, so it is kept and added at
  // the end.
  const std::string frame = TextOf(*hit, "frameId");
  // describe works on object handles, so the backend id must first be resolved to one.
  Result<json::Value> resolved =
      connection_->Call(ctx, "DOM.resolveNode", Obj({{"backendNodeId", *backend}}), *session);
  if (!resolved) return Fail(Refused(resolved.error(), kElementNotFound));
  const json::Value* object = resolved->Find("object");
  const std::string id = object ? TextOf(*object, "objectId") : std::string();
  if (id.empty()) return Fail(std::string(kElementNotFound));
  Result<NodeInfo> info = describe(ctx, *session, id);
  if (!info) return info;
  info->frame_id = frame;
  // A reply without a frame id counts as a hit in the main frame.
  info->main_frame = frame.empty() || frame == ActiveTab();  // a tab's main frame has its id
  return info;
}

// Describes the element that has the focus in the active tab. When nothing is focused,
// `document.activeElement` is usually the body, so the body is described and no error is returned.
// Unlike NodeAt, it does not set `frame_id` or `main_frame`.
Result<NodeInfo> Browser::FocusedNode(const Context& ctx) {
  Result<std::string> session = activeSession(ctx);
  if (!session) return Fail(session.error());
  // The focus inside frames and shadow roots is followed down to the element that has it.
  Result<json::Value> reply = connection_->Call(
      ctx, "Runtime.evaluate",
      Obj({{"expression", json::Value("(() => { let e = document.activeElement; "
                                      "while (e && e.shadowRoot && e.shadowRoot.activeElement) "
                                      "e = e.shadowRoot.activeElement; return e; })()")},
           {"returnByValue", json::Value(false)}}),
      *session);
  if (!reply) return Fail(reply.error());
  const json::Value* result = reply->Find("result");
  const std::string id = result ? TextOf(*result, "objectId") : std::string();
  // An `activeElement` of null comes back without a handle.
  if (id.empty()) return Fail(std::string(kElementNotFound));
  // The main document's focus: an element inside a frame is reached as the frame's element.
  return describe(ctx, *session, id);
}

Result<void> Browser::BringToFront(const Context& ctx) {
  return bringToFront(ctx);
}

// Registers `fn` for events of `method` for as long as the returned tap lives. The list holds a
// plain pointer and the caller owns the tap, so the tap must be destroyed before the browser.
std::unique_ptr<EventTap> Browser::Tap(std::string method, std::function<void(const Event&)> fn) {
  std::unique_ptr<EventTap> tap(new EventTap(*this, std::move(method), std::move(fn)));
  std::lock_guard lock(taps_mu_);
  taps_.push_back(tap.get());
  return tap;
}

// Takes the same mutex as Tap, so the list is not changed from two threads at once.
EventTap::~EventTap() {
  std::lock_guard lock(browser_.taps_mu_);
  std::erase(browser_.taps_, this);
}

}  // namespace vantorra::chromium
