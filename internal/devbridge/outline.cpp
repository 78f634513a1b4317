#include "internal/devbridge/outline.h"

#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "internal/platform/ascii.h"

namespace vantorra::devbridge {

namespace {

// White space runs joined into one blank, other control characters dropped, trimmed, cut to
// kMaxOutlineNameBytes without splitting a UTF-8 sequence.
std::string NormaliseName(std::string_view name) {
  std::string out;
  bool pending_space = false;
  for (char c : name) {
    if (platform::IsAsciiSpace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  if (out.size() > kMaxOutlineNameBytes) {
    std::size_t cut = kMaxOutlineNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
      --cut;
    out.resize(cut);
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
  }
  return out;
}

// The name in double quotes, as the runner's snapshot matching reads it back: '"' and '\'
// escaped by '\', and '[' written \x5b, so that a name can neither end its quotes early nor
// hold the text of a reference marker.
std::string Quote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '[') {
      out += "\\x5b";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string RoleOf(const chromium::AXNode& node) {
  if (node.role == "RootWebArea") return "document";
  if (node.role == "StaticText") return "text";
  return node.role;
}

bool Skipped(const chromium::AXNode& node, const std::string& role, const std::string& name) {
  if (node.ignored || node.node <= 0 || role.empty()) return true;
  if (role == "none" || role == "presentation" || role == "InlineTextBox" || role == "LineBreak") {
    return true;
  }
  return role == "generic" && name.empty();
}

}  // namespace

std::string RefOf(std::int64_t node) {
  return "e" + std::to_string(node);
}

std::optional<std::int64_t> ParseRef(std::string_view ref) {
  if (ref.size() < 2 || ref.size() > 19 || ref.front() != 'e') return std::nullopt;
  std::string_view digits = ref.substr(1);
  if (digits.front() == '0') return std::nullopt;
  std::int64_t node = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), node);
  if (ec != std::errc() || end != digits.data() + digits.size() || node <= 0) return std::nullopt;
  return node;
}

std::string FormatOutline(const std::vector<chromium::AXNode>& nodes) {
  std::map<std::string, const chromium::AXNode*> by_id;
  for (const chromium::AXNode& n : nodes)
    by_id.emplace(n.id, &n);

  struct Visit {
    const chromium::AXNode* node;
    int depth;
    std::string context_name;  // the name of the nearest written ancestor
  };
  std::vector<Visit> stack;
  for (const chromium::AXNode& n : nodes) {
    if (n.parent_id.empty() || !by_id.contains(n.parent_id)) {
      stack.push_back(Visit{&n, 0, {}});
      break;
    }
  }

  std::string out;
  std::size_t lines = 0;
  std::set<std::string> seen;
  while (!stack.empty() && lines < kMaxOutlineLines) {
    Visit visit = std::move(stack.back());
    stack.pop_back();
    const chromium::AXNode& node = *visit.node;
    if (!seen.insert(node.id).second) continue;  // a malformed tree with a cycle

    std::string role = RoleOf(node);
    std::string name = NormaliseName(node.name);
    bool written = !Skipped(node, role, name);
    if (written && role == "text" && (name.empty() || name == visit.context_name)) written = false;
    int child_depth = visit.depth;
    std::string child_context = visit.context_name;
    if (written) {
      out.append(static_cast<std::size_t>(visit.depth) * 2, ' ');
      out += "- " + role;
      if (!name.empty()) out += " " + Quote(name);
      out += " [ref=" + RefOf(node.node) + "]\n";
      ++lines;
      child_depth = visit.depth + 1;
      child_context = name;
    }
    // Children in reverse, so that the first is visited first.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      auto child = by_id.find(*it);
      if (child != by_id.end()) stack.push_back(Visit{child->second, child_depth, child_context});
    }
  }
  return out;
}

}  // namespace vantorra::devbridge
