// The page programs the runner evaluates in a browser session, and the one way to obtain their
// text: step observation picks a program by the workflow's inspection version, `BuildProgram`
// splices the step's locator into it, and `ScriptSHA256` gives the hash the bridge checks. The
// allowed-script list hashes texts built here, so what is listed is exactly what is evaluated.
//
//   Result<PageProgram> p = ObservationProgram(workflow);      // "policy_denied" when none
//   Result<std::string> text = BuildProgram(*p, step.Locator);
//   std::string hash = ScriptSHA256(*text);                      // sent as script_sha256
//
// Pure functions over compiled-in program texts; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/operations/workflow_records.h"
#include "internal/platform/error.h"

namespace vantorra::operations {

// The locator observation programs and the native login program.
enum class PageProgram {
  kGeneral,         // plug-in scripts/inspect.js
  kOrders,          // order page package
  kOrderList,       // order list package (also carries __COLLECTION__)
  kProductList,     // product list package (also carries __COLLECTION__)
  kSemanticOrders,  // semantic orders package
  kSemanticRead,    // semantic read package
  kNativeLogin,     // login page package; no placeholder
  kCollection,      // generic collection package (carries __COLLECTION__)
};

inline constexpr std::array<PageProgram, 8> kPagePrograms = {
    PageProgram::kGeneral,     PageProgram::kOrders,         PageProgram::kOrderList,
    PageProgram::kProductList, PageProgram::kSemanticOrders, PageProgram::kSemanticRead,
    PageProgram::kNativeLogin, PageProgram::kCollection};

// The placeholders a program text may carry.
inline constexpr std::string_view kLocatorPlaceholder = "__LOCATOR__";
inline constexpr std::string_view kCollectionPlaceholder = "__COLLECTION__";

// The marker selector the locator programs return for the element they found.
inline constexpr std::string_view kTargetSelector = "[data-vantorra-target=\"current\"]";
// The marker selector of the native login program's button.
inline constexpr std::string_view kLoginSelector = "[data-vantorra-login=\"current\"]";

// The program of step observation for the workflow's inspection version: the general program
// without a version; "policy_denied" for a version no program serves. "channel-form.v1" maps to
// the orders program here; the channel target program takes its place for workflows of the
// channel shape.
platform::Result<PageProgram> ObservationProgram(std::string_view inspection_version);

// The program that reads one page of a paged collection for the workflow's inspection version:
// the order-list program for "tiktok-orders.v4-br" and "tiktok-orders.v4-br-codex", the
// product-list program for "tiktok-products.v2-br", the generic collection program otherwise.
PageProgram CollectionProgram(std::string_view inspection_version);

// The collection program of `step` (a step with a `collection`) with, in one pass, the
// canonical encoding of the step's locator for __LOCATOR__ and of its collection for
// __COLLECTION__. Depends only on the workflow, so its hash is listed at launch. Errors:
// "inspection_spec_invalid" for a step without a collection, those of ProgramText and of the
// encodings.
platform::Result<std::string> collectionScript(std::string_view inspection_version,
                                               const Step& step);

// The program as compiled in, placeholders unfilled. "inspection_spec_invalid" when the text is
// missing or fails ValidProgramText.
platform::Result<std::string_view> ProgramText(PageProgram program);

// Whether `text` can be a page program: it must hold an expression, not only white space and
// comments (a placeholder file is a comment). Refuses with "inspection_spec_invalid"; an
// unterminated block comment counts as a comment.
platform::Result<void> ValidProgramText(std::string_view text);

// Replaces every __LOCATOR__ by `locator` and every __COLLECTION__ by `collection` in one pass
// over `text`: inserted text is never scanned again, so a locator that holds a placeholder
// name cannot change the program.
std::string FillPlaceholders(std::string_view text, std::string_view locator,
                             std::string_view collection);

// The program with the canonical encoding of `locator` spliced in and __COLLECTION__ replaced
// by null. The native login program is returned as stored. Errors: those of ProgramText and of
// the locator's canonical encoding.
platform::Result<std::string> BuildProgram(PageProgram program, const Locator& locator);

// The general program with `locator` spliced in.
platform::Result<std::string> inspectScript(const Locator& locator);

// The 64-digit lower-case hex SHA-256 of a program text, as sent with every evaluation.
std::string ScriptSHA256(std::string_view text);

}  // namespace vantorra::operations
