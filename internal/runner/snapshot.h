// Snapshot matching: the bridge's outline of a page's accessibility tree (`Snapshot`) and the
// match of a step's locator against it (`SnapshotMatchResult`), the runner's second view of
// the page beside the page programs.
//
//   Result<Snapshot> s = bridge.Snapshot(ctx, session_id);            // bridge_client.h
//   SnapshotMatchResult m = matchSnapshotWithRoleWildcard(s->Text, wildcard, step.Locator);
//   if (m.Found && !m.Ambiguous) act on m.Ref;
//
// The matching functions are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/operations/workflow_records.h"
#include "internal/platform/json_binding.h"

namespace vantorra::runner {

namespace json = platform::json;

// The bridge's outline of a page: one element per line of `Text`, such as
//   - button "Buscar" [ref=e12]
struct Snapshot {
  std::string SessionID{};
  std::string URL{};
  std::string Title{};
  std::string Text{};

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

constexpr auto jsonFields(json::Tag<Snapshot>) {
  using json::Field;
  using R = Snapshot;
  return json::Fields(Field{"session_id", &R::SessionID}, Field{"url", &R::URL},
                      Field{"title", &R::Title}, Field{"text", &R::Text});
}

// The outcome of matching a locator against a snapshot; the zero value means no candidate
// decided.
struct SnapshotMatchResult {
  bool Found = false;
  std::int64_t Index = 0;  // position of the deciding candidate
  std::string Ref{};       // reference of the first matching line
  bool Ambiguous = false;  // more than one line matched
  bool CSS = false;        // the deciding candidate is a "css" one, which no snapshot can match
  operations::LocatorCandidate Candidate{};

  friend bool operator==(const SnapshotMatchResult&, const SnapshotMatchResult&) = default;
};

// The inspection versions whose observation matches snapshots in wildcard mode
// ("tiktok-orders.semantic.v1", "tiktok-read.semantic.v1"); every other version, and none, uses
// plain mode.
bool snapshotWildcard(std::string_view inspection_version);

// Splits `text` at runs of Unicode white space, joins the pieces with single blanks and
// lower-cases the result (Unicode simple lower case). Invalid UTF-8 bytes read as U+FFFD.
std::string fold(std::string_view text);

// Decodes `quoted`, which must be exactly one double-quoted string with the escapes of a Go
// string literal: \a \b \f \n \r \t \v \\ \" \xHH \ooo (at most 255) \uHHHH \UHHHHHHHH (a
// Unicode scalar value). \x and \ooo give one byte each, \u and \U the UTF-8 of the character.
// nullopt for anything else: no opening quote, an unknown escape, a bare double quote or a
// line feed inside, no closing quote, or text after it.
std::optional<std::string> decodeQuotedName(std::string_view quoted);

// Matches `locator` against the lines of a snapshot's text and reports the first candidate,
// in the locator's order, that decides: a "css" candidate at once (CSS set, nothing found), any
// other candidate when at least one line matches it. The zero result when none decides.
//
// A line's reference is its last "[ref=" marker's text, which must not be empty, and the line
// must end (but for white space) with that marker's "]"; a quoted name ends at its first double
// quote not escaped by a backslash (as decodeQuotedName reads escapes) and must be followed by
// nothing but the marker. Lines that break these rules are skipped in both modes, so a name that
// holds "[ref=...]" or quotes never lends its text to the element's reference.
//
// Plain mode (wildcard false) reads only lines with a "[ref=...]" marker, compares texts by
// `fold` and takes a quoted name as written between its double quotes. Wildcard
// mode also reads element lines without a reference ("- " after the indent; their Ref is
// empty), compares by NFKC then `fold`, decodes quoted names with decodeQuotedName (a line
// whose name does not decode is skipped), turns a locator's lone `selector` into a "css"
// candidate, and lets a role_name candidate whose name normalises to "" match every name of its
// role (in plain mode such a candidate matches only lines without a name).
// A "text" or "label" candidate whose normalised text is empty matches no line.
SnapshotMatchResult matchSnapshotWithRoleWildcard(std::string_view text, bool wildcard,
                                                  const operations::Locator& locator);

}  // namespace vantorra::runner
