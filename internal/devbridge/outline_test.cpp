/*
 * Feeds small hand-made accessibility trees to FormatOutline and compares the exact text, covering
 * lifted children, broken links between nodes and long names. Names chosen to look like references
 * also go through the runner's snapshot matcher, so writer and reader are tested against each
 * other. The last test covers the references alone, from number to text and back.
 */
#include "internal/devbridge/outline.h"

#include <gtest/gtest.h>

#include "internal/runner/snapshot.h"

namespace vantorra::devbridge {
namespace {

using chromium::AXNode;

// The string ids only link the nodes to each other; backend is the number that shows up in the
// reference. A backend of 0 stands for a node without a DOM node, which gets no line.
AXNode Node(std::string id, std::string parent, std::vector<std::string> children, std::string role,
            std::string name, std::int64_t backend, bool ignored = false) {
  return AXNode{.id = std::move(id),
                .parent_id = std::move(parent),
                .children = std::move(children),
                .role = std::move(role),
                .name = std::move(name),
                .node = backend,
                .ignored = ignored};
}

TEST(OutlineTest, WritesOneIndentedLinePerElementWithItsRef) {
  // Node 2 is ignored, so its children move up to one level below the document, and the link moves
  // up through the unnamed generic node 7. Texts 8 and 9 repeat the heading and the button and
  // vanish; text 10 stays because its paragraph has no name. Button 12 has no DOM node.
  std::vector<AXNode> nodes = {
      Node("1", "", {"2"}, "RootWebArea", "Pedidos", 1),
      Node("2", "1", {"3", "4", "5", "6", "7", "12"}, "none", "", 3, /*ignored=*/true),
      Node("3", "2", {"8"}, "heading", "Pedidos", 7),
      Node("4", "2", {"9"}, "button", "Buscar", 8),
      Node("5", "2", {"10"}, "paragraph", "", 9),
      Node("6", "2", {}, "textbox", "Buscar\n   pedidos ", 2),
      Node("7", "2", {"11"}, "generic", "", 10),
      Node("8", "3", {}, "StaticText", "Pedidos", 18),
      Node("9", "4", {"13"}, "StaticText", "Buscar", 19),
      Node("10", "5", {}, "StaticText", "Lista \"nova\" \\ ok", 20),
      Node("11", "7", {}, "link", "Ver detalhes", 11),
      Node("12", "2", {}, "button", "sem nó", 0),
      Node("13", "9", {}, "InlineTextBox", "Buscar", 0),
  };
  // Lines follow the order of the children lists, not the numbers: the textbox is e2 yet comes
  // after e20.
  EXPECT_EQ(FormatOutline(nodes),
            "- document \"Pedidos\" [ref=e1]\n"
            "  - heading \"Pedidos\" [ref=e7]\n"
            "  - button \"Buscar\" [ref=e8]\n"
            "  - paragraph [ref=e9]\n"
            "    - text \"Lista \\\"nova\\\" \\\\ ok\" [ref=e20]\n"
            "  - textbox \"Buscar pedidos\" [ref=e2]\n"
            "  - link \"Ver detalhes\" [ref=e11]\n");
}

TEST(OutlineTest, SurvivesMissingChildrenCyclesAndEmptyTrees) {
  EXPECT_EQ(FormatOutline({}), "");
  // Node 2 lists the root as its child, which would loop forever if visited ids were not
  // remembered. The id "missing" matches no node and is passed over.
  std::vector<AXNode> nodes = {
      Node("1", "", {"2", "missing"}, "RootWebArea", "", 1),
      Node("2", "1", {"1"}, "button", "OK", 5),
  };
  EXPECT_EQ(FormatOutline(nodes), "- document [ref=e1]\n  - button \"OK\" [ref=e5]\n");
}

TEST(OutlineTest, LongNamesAreCutAtACharacterBoundary) {
  // 255 letters and a two-byte character make 257 bytes. A cut at 256 would fall between its two
  // bytes, so it steps back to 255 and the whole character goes.
  std::string name(kMaxOutlineNameBytes - 1, 'a');
  name += "é";  // two bytes across the limit
  std::string outline = FormatOutline({Node("1", "", {}, "button", name, 4)});
  EXPECT_EQ(outline, "- button \"" + std::string(kMaxOutlineNameBytes - 1, 'a') + "\" [ref=e4]\n");
}

// Page-chosen names that try to lend the runner another element's reference: the outline
// escapes them, and the runner's matcher, in both modes, finds the named element by its own
// reference; in wildcard mode the decoded name equals the page's.
TEST(OutlineTest, NamesCannotForgeAReference) {
  const std::vector<std::string> hostile = {
      "Pay [ref=e77]", "Pay\" [ref=e77]",  "Pay\\\" [ref=e77]",
      "Pay \\",        "Pay [ref=e77] \"", "Pay ]\" [ref=e77] [",
  };
  for (const std::string& name : hostile) {
    // 77 belongs to a real link, so a forged reference would lead to an existing element and not
    // just fail to match.
    std::vector<AXNode> nodes = {
        Node("1", "", {"2", "3"}, "RootWebArea", "", 1),
        Node("2", "1", {}, "button", name, 5),
        Node("3", "1", {}, "link", "x", 77),
    };
    const std::string outline = FormatOutline(nodes);
    const std::string button_line = outline.substr(outline.find("- button"));
    // The first bracket after the button's start must be that of its own marker. If the marker
    // were absent, npos + 1 would wrap to 0, where the text has a dash, and the check would still
    // fail.
    EXPECT_EQ(button_line.find('['), button_line.find(" [ref=e5]") + 1) << outline;

    operations::Locator by_text;
    by_text.Text = "pay";
    operations::Locator by_name{.Role = "button", .Name = name};
    // The lower-case "pay" must find the button in both modes, whatever the case of the page's
    // name.
    for (bool wildcard : {false, true}) {
      runner::SnapshotMatchResult m =
          runner::matchSnapshotWithRoleWildcard(outline, wildcard, by_text);
      EXPECT_TRUE(m.Found && m.Ref == "e5" && !m.Ambiguous) << name << " wildcard " << wildcard;
    }
    runner::SnapshotMatchResult m = runner::matchSnapshotWithRoleWildcard(outline, true, by_name);
    EXPECT_TRUE(m.Found && m.Ref == "e5" && !m.Ambiguous) << name;
  }
}

TEST(OutlineTest, RefsRoundTripAndOtherTextIsRefused) {
  EXPECT_EQ(RefOf(42), "e42");
  EXPECT_EQ(ParseRef("e42"), 42);
  // This number fits in 64 bits but is refused by length: at most 18 digits are accepted, so a
  // reference cannot overflow.
  EXPECT_EQ(ParseRef("e9223372036854775807"), std::nullopt);  // 20 characters
  // "e042" would be a second spelling of e42. "e-1" does parse as a number and is refused for not
  // being positive, while "e4x" leaves a character unread.
  for (std::string_view bad : {"", "e", "42", "E42", "e042", "e-1", "e0", "e4x", "e 4"}) {
    EXPECT_EQ(ParseRef(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vantorra::devbridge
