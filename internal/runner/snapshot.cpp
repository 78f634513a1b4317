// Snapshot matching, and the bridge's snapshot operations of BridgeClient.
#include "internal/runner/snapshot.h"

#include <utility>
#include <vector>

#include "internal/operations/inspection.h"
#include "internal/platform/ascii.h"
#include "internal/platform/unicode.h"
#include "internal/runner/bridge_client.h"
#include "internal/runner/paths.h"

namespace vantorra::runner {
namespace {

using operations::Locator;
using operations::LocatorCandidate;

constexpr std::string_view kRefMarker = "[ref=";

// One element line as matching reads it; texts are normalised for the mode.
struct Line {
  std::string ref;
  std::string head;
  std::string role;
  std::string name;
};

std::string normalise(std::string_view text, bool wildcard) {
  return wildcard ? fold(platform::NormalizeNFKC(text)) : fold(text);
}

// The position of the closing double quote of `quoted`, which starts with its opening one: the
// first double quote not escaped by a backslash (a backslash escapes the byte after it, so "\\"
// is a backslash and "\"" a quote, as decodeQuotedName reads them). nullopt when there is none.
std::optional<std::size_t> closingQuote(std::string_view quoted) {
  if (quoted.empty() || quoted.front() != '"') return std::nullopt;
  for (std::size_t i = 1; i < quoted.size(); ++i) {
    if (quoted[i] == '\\') {
      ++i;
    } else if (quoted[i] == '"') {
      return i;
    }
  }
  return std::nullopt;
}

// The name of a line, from its quoted part (the head from the blank before the opening quote,
// trimmed): in plain mode the text between the quotes as written, in wildcard mode decoded.
// nullopt, so the line is skipped, when the closing quote is missing or text follows it.
std::optional<std::string> readName(std::string_view quoted, bool wildcard) {
  if (wildcard) return decodeQuotedName(quoted);
  std::optional<std::size_t> close = closingQuote(quoted);
  if (!close || *close + 1 != quoted.size()) return std::nullopt;
  return std::string(quoted.substr(1, *close - 1));
}

// The value of exactly `count` hex digits at the start of `s`, or nullopt.
std::optional<char32_t> hexValue(std::string_view s, std::size_t count) {
  if (s.size() < count) return std::nullopt;
  char32_t v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    int d = platform::HexDigitValue(s[k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

// Reads one line of a snapshot; nullopt for a line matching skips. The element's own reference
// is the line's last "[ref=" marker, and the line must end with that marker's "]": a name
// holding "[ref=...]" (or a quote) can then neither replace the reference nor hide the marker
// inside itself, since its quoted text must close before the marker.
std::optional<Line> readLine(std::string_view raw, bool wildcard) {
  Line line;
  std::string_view head;
  const std::string_view trimmed = platform::TrimSpace(raw);
  if (std::size_t marker = trimmed.rfind(kRefMarker); marker != std::string_view::npos) {
    std::string_view ref = trimmed.substr(marker + kRefMarker.size());
    if (!ref.ends_with(']')) return std::nullopt;
    ref.remove_suffix(1);
    // An empty marker names no element: the line is no element line, so it can neither be
    // found without a reference nor shadow a later line that has one.
    if (ref.empty() || ref.find(']') != std::string_view::npos) return std::nullopt;
    line.ref = std::string(ref);
    head = trimmed.substr(0, marker);
  } else {
    if (!wildcard || !trimmed.starts_with("- ")) return std::nullopt;
    head = trimmed;
  }
  head = platform::TrimSpace(head);
  while (!head.empty() && head.front() == '-')
    head.remove_prefix(1);
  head = platform::TrimSpace(head);

  std::string_view role = head;
  std::string name;
  if (std::size_t blank = head.find(" \""); blank != std::string_view::npos) {
    role = platform::TrimSpace(head.substr(0, blank));
    std::optional<std::string> read = readName(platform::TrimSpace(head.substr(blank)), wildcard);
    if (!read) return std::nullopt;
    name = std::move(*read);
  }
  line.head = normalise(head, wildcard);
  line.role = normalise(role, wildcard);
  line.name = normalise(name, wildcard);
  return line;
}

// The candidates matching tries, in order (see matchSnapshotWithRoleWildcard).
std::vector<LocatorCandidate> candidatesOf(const Locator& locator, bool wildcard) {
  std::vector<LocatorCandidate> out(locator.Candidates.begin(), locator.Candidates.end());
  if (!out.empty()) return out;
  if (wildcard && !locator.Selector.empty()) {
    out.push_back({.Kind = "css", .Selector = locator.Selector});
    return out;
  }
  if (!locator.Role.empty() || !locator.Name.empty()) {
    out.push_back({.Kind = "role_name", .Role = locator.Role, .Name = locator.Name});
  }
  if (!locator.Label.empty()) out.push_back({.Kind = "label", .Label = locator.Label});
  if (!locator.Text.empty()) out.push_back({.Kind = "text", .Text = locator.Text});
  if (!locator.Selector.empty()) out.push_back({.Kind = "css", .Selector = locator.Selector});
  return out;
}

}  // namespace

bool snapshotWildcard(std::string_view inspection_version) {
  return inspection_version == operations::kTikTokOrdersSemanticV1 ||
         inspection_version == operations::kTikTokReadSemanticV1;
}

std::string fold(std::string_view text) {
  return platform::Fold(text);
}

std::optional<std::string> decodeQuotedName(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
  std::string out;
  std::string_view s = quoted.substr(1);
  while (!s.empty()) {
    const char c = s.front();
    if (c == '"') {
      if (s.size() != 1) return std::nullopt;  // text after the closing quote
      return out;
    }
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      s.remove_prefix(1);
      continue;
    }
    if (s.size() < 2) return std::nullopt;
    const char e = s[1];
    s.remove_prefix(2);
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
      case '"':
        out.push_back(e);
        break;
      case 'x': {
        std::optional<char32_t> v = hexValue(s, 2);
        if (!v) return std::nullopt;
        out.push_back(static_cast<char>(*v));
        s.remove_prefix(2);
        break;
      }
      case 'u':
      case 'U': {
        const std::size_t count = e == 'u' ? 4 : 8;
        std::optional<char32_t> v = hexValue(s, count);
        if (!v || *v > 0x10ffff || (*v >= 0xd800 && *v <= 0xdfff)) return std::nullopt;
        platform::AppendUtf8(out, *v);
        s.remove_prefix(count);
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        if (s.size() < 2) return std::nullopt;
        unsigned v = static_cast<unsigned>(e - '0');
        for (std::size_t k = 0; k < 2; ++k) {
          if (s[k] < '0' || s[k] > '7') return std::nullopt;
          v = v * 8 + static_cast<unsigned>(s[k] - '0');
        }
        if (v > 255) return std::nullopt;
        out.push_back(static_cast<char>(v));
        s.remove_prefix(2);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

SnapshotMatchResult matchSnapshotWithRoleWildcard(std::string_view text, bool wildcard,
                                                  const operations::Locator& locator) {
  const std::vector<LocatorCandidate> candidates = candidatesOf(locator, wildcard);
  if (candidates.empty()) return {};

  std::vector<Line> lines;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (std::optional<Line> line = readLine(text.substr(at, end - at), wildcard)) {
      lines.push_back(std::move(*line));
    }
    at = end + 1;
  }

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const LocatorCandidate& c = candidates[i];
    if (c.Kind == "css") {
      return {.Index = static_cast<std::int64_t>(i), .CSS = true, .Candidate = c};
    }
    std::vector<const Line*> matched;
    if (c.Kind == "text" || c.Kind == "label") {
      const std::string want = normalise(c.Kind == "text" ? c.Text : c.Label, wildcard);
      if (!want.empty()) {
        for (const Line& line : lines) {
          if (line.head.find(want) != std::string::npos) matched.push_back(&line);
        }
      }
    } else if (c.Kind == "role_name") {
      const std::string role = normalise(c.Role, wildcard);
      const std::string name = normalise(c.Name, wildcard);
      const bool any_name = wildcard && name.empty();
      for (const Line& line : lines) {
        if (line.role == role && (any_name || line.name == name)) matched.push_back(&line);
      }
    }
    if (matched.empty()) continue;
    return {.Found = true,
            .Index = static_cast<std::int64_t>(i),
            .Ref = matched.front()->ref,
            .Ambiguous = matched.size() > 1,
            .Candidate = c};
  }
  return {};
}

Result<runner::Snapshot> BridgeClient::Snapshot(const Context& ctx,
                                                std::string_view session_id) const {
  runner::Snapshot snapshot;
  if (Result<void> r = transport_.Call(ctx, "POST", SnapshotPath(session_id), nullptr, &snapshot);
      !r) {
    return platform::Fail(std::move(r.error()));
  }
  return snapshot;
}

Result<SnapshotMatchResult> BridgeClient::SnapshotMatch(const Context& ctx,
                                                        std::string_view session_id,
                                                        const operations::Locator& locator) const {
  Result<runner::Snapshot> snapshot = Snapshot(ctx, session_id);
  if (!snapshot) return platform::Fail(std::move(snapshot.error()));
  return matchSnapshotWithRoleWildcard(snapshot->Text, /*wildcard=*/false, locator);
}

}  // namespace vantorra::runner
