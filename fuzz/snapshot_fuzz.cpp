// Snapshot matching. The input is a flag byte (wildcard mode, which locator fields to fill),
// four texts for the locator's role, name, label and text, then the snapshot's text. For every
// input, a found element's reference:
//   - is the text of the last "[ref=" marker of one line of the snapshot, and that marker ends
//     the line (but for white space);
//   - was not taken from inside a name: any quoted name on that line closes before the marker,
//     with nothing but white space between them.
// Plain mode always finds a reference; wildcard mode may find a line without one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/platform/unicode.h"
#include "internal/runner/snapshot.h"

namespace {

namespace runner = vantorra::runner;
using vantorra::platform::TrimSpace;

// The position of the quote closing the quoted text that starts at `open`, reading a backslash
// as escaping the byte after it; npos when it never closes.
std::size_t ClosingQuote(std::string_view s, std::size_t open) {
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

// True when `line` is an element line whose own reference is `ref`, with every quoted name
// closed before the marker.
bool LineOwnsRef(std::string_view line, std::string_view ref) {
  const std::string_view trimmed = TrimSpace(line);
  const std::string marker = "[ref=" + std::string(ref) + "]";
  if (!trimmed.ends_with(marker)) return false;
  const std::size_t at = trimmed.size() - marker.size();
  if (trimmed.rfind("[ref=") != at) return false;  // a later marker would be the reference
  // The element's head: its leading dashes (the outline's list marks) and white space dropped.
  std::string_view head = TrimSpace(trimmed.substr(0, at));
  while (!head.empty() && head.front() == '-')
    head.remove_prefix(1);
  head = TrimSpace(head);
  const std::size_t blank = head.find(" \"");
  if (blank == std::string_view::npos) return true;
  const std::size_t close = ClosingQuote(head, blank + 1);
  if (close == std::string_view::npos) return false;
  return TrimSpace(head.substr(close + 1)).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorra::fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const bool wildcard = flags & 1;
  vantorra::operations::Locator locator;
  const std::string_view role = in.Part();
  const std::string_view name = in.Part();
  const std::string_view label = in.Part();
  const std::string_view text = in.Part();
  if (flags & 2) {
    vantorra::operations::LocatorCandidate c{
        .Kind = "role_name", .Role = std::string(role), .Name = std::string(name)};
    if (flags & 4) locator.Candidates.push_back({.Kind = "text", .Text = std::string(text)});
    locator.Candidates.push_back(c);
    if (flags & 8) locator.Candidates.push_back({.Kind = "label", .Label = std::string(label)});
  } else {
    locator.Role = role;
    locator.Name = name;
    if (flags & 4) locator.Text = text;
    if (flags & 8) locator.Label = label;
    if (flags & 16) locator.Selector = "#x";
  }
  const std::string_view snapshot = in.Rest();

  const runner::SnapshotMatchResult m =
      runner::matchSnapshotWithRoleWildcard(snapshot, wildcard, locator);
  if (m.CSS) {
    FUZZ_CHECK(!m.Found && m.Ref.empty(), "a css candidate found an element");
    return 0;
  }
  if (!m.Found) {
    FUZZ_CHECK(m.Ref.empty() && !m.Ambiguous, "a result without an element has a reference");
    return 0;
  }
  if (!wildcard) FUZZ_CHECK(!m.Ref.empty(), "plain mode found an element without a reference");
  if (m.Ref.empty()) return 0;
  FUZZ_CHECK(m.Ref.find(']') == std::string::npos, "a reference holds ']'");
  bool owned = false;
  for (std::size_t at = 0; at <= snapshot.size() && !owned;) {
    std::size_t end = snapshot.find('\n', at);
    if (end == std::string_view::npos) end = snapshot.size();
    owned = LineOwnsRef(snapshot.substr(at, end - at), m.Ref);
    at = end + 1;
  }
  FUZZ_CHECK(owned, "the reference found is no line's own reference");
  return 0;
}
