// The snapshot outline of the development bridge: a page's accessibility tree written as one
// indented line per element, each with a reference that click, type and upload accept.
//
//   - document "Pedidos" [ref=e1]
//     - heading "Pedidos" [ref=e7]
//     - button "Buscar" [ref=e8]
//     - textbox "Busca" [ref=e2]
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/chromium/browser.h"

namespace vantorra::devbridge {

// The most element lines an outline holds; deeper or later elements are left out.
inline constexpr std::size_t kMaxOutlineLines = 5000;
// Longer names are cut at a character boundary.
inline constexpr std::size_t kMaxOutlineNameBytes = 256;

// Writes the outline of `nodes` (Browser::AccessibilityTree), starting at the root:
//   - a line is "- " + role, then a blank and the name in double quotes (with '"' and '\'
//     escaped by '\', and '[' written \x5b, so that no name can end its quotes or forge a
//     "[ref=" marker) when the name is not empty, then " [ref=e<backend node id>]", indented by
//     two blanks per level of written ancestors;
//   - the role "RootWebArea" is written "document" and "StaticText" "text";
//   - left out, with their children lifted to their level: ignored nodes, nodes without a DOM
//     node, and the roles "none", "presentation", "InlineTextBox", "LineBreak" and "generic"
//     without a name;
//   - text nodes are left out when their name is empty or repeats the name of the nearest
//     written ancestor (the text of a button named by it);
//   - names have their white space runs joined into one blank and are trimmed.
std::string FormatOutline(const std::vector<chromium::AXNode>& nodes);

// The reference of a backend DOM node: "e" followed by the id in decimal.
std::string RefOf(std::int64_t node);

// The backend DOM node id of a reference written by FormatOutline; nullopt for any other text.
std::optional<std::int64_t> ParseRef(std::string_view ref);

}  // namespace vantorra::devbridge
