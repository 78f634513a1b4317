#include "internal/operations/programs.h"

#include "internal/catalog/plugin.h"
#include "internal/collection/assets.h"
#include "internal/loginpage/assets.h"
#include "internal/operations/inspection.h"
#include "internal/orderlist/assets.h"
#include "internal/orderpage/assets.h"
#include "internal/platform/crypto.h"
#include "internal/platform/json_binding.h"
#include "internal/productlist/assets.h"
#include "internal/semanticorder/assets.h"
#include "internal/semanticread/assets.h"

namespace vantorra::operations {

using platform::Fail;
using platform::Result;

Result<PageProgram> ObservationProgram(std::string_view version) {
  if (version.empty()) return PageProgram::kGeneral;
  if (version == kTikTokOrdersV2 || version == kTikTokOrdersV3Login || version == kVideoMetricsV1 ||
      version == kChannelFormV1) {
    return PageProgram::kOrders;
  }
  if (version == kTikTokOrdersV4Br || version == kTikTokOrdersV4BrCodex) {
    return PageProgram::kOrderList;
  }
  if (version == kTikTokProductsV2Br) return PageProgram::kProductList;
  if (version == kTikTokOrdersSemanticV1) return PageProgram::kSemanticOrders;
  if (version == kTikTokReadSemanticV1) return PageProgram::kSemanticRead;
  return Fail("policy_denied", "no page program for this inspection version");
}

Result<std::string_view> ProgramText(PageProgram program) {
  std::optional<std::string_view> text;
  switch (program) {
    case PageProgram::kGeneral:
      text = catalog::Lookup(catalog::kPluginInspectKey);
      break;
    case PageProgram::kOrders:
      text = orderpage::Lookup(orderpage::kProgramKey);
      break;
    case PageProgram::kOrderList:
      text = orderlist::Lookup(orderlist::kProgramKey);
      break;
    case PageProgram::kProductList:
      text = productlist::Lookup(productlist::kProgramKey);
      break;
    case PageProgram::kSemanticOrders:
      text = semanticorder::Program();
      break;
    case PageProgram::kSemanticRead:
      text = semanticread::Program();
      break;
    case PageProgram::kNativeLogin:
      text = loginpage::Lookup(loginpage::kProgramKey);
      break;
    case PageProgram::kCollection:
      text = collection::Lookup(collection::kProgramKey);
      break;
  }
  if (!text) return Fail("inspection_spec_invalid", "page program missing");
  if (Result<void> ok = ValidProgramText(*text); !ok) return std::unexpected(ok.error());
  return *text;
}

Result<void> ValidProgramText(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++at;
    } else if (text.substr(at).starts_with("//")) {
      at = text.find_first_of("\n\r", at);
    } else if (text.substr(at).starts_with("/*")) {
      at = text.find("*/", at + 2);
      if (at != std::string_view::npos) at += 2;
    } else {
      return {};
    }
  }
  return Fail("inspection_spec_invalid", "page program holds no expression");
}

std::string FillPlaceholders(std::string_view text, std::string_view locator,
                             std::string_view collection) {
  std::string out;
  out.reserve(text.size() + locator.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find("__", at);
    if (next == std::string_view::npos) break;
    std::string_view rest = text.substr(next);
    if (rest.starts_with(kLocatorPlaceholder)) {
      out.append(text.substr(at, next - at)).append(locator);
      at = next + kLocatorPlaceholder.size();
    } else if (rest.starts_with(kCollectionPlaceholder)) {
      out.append(text.substr(at, next - at)).append(collection);
      at = next + kCollectionPlaceholder.size();
    } else {
      out.append(text.substr(at, next + 1 - at));
      at = next + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

Result<std::string> BuildProgram(PageProgram program, const Locator& locator) {
  auto text = ProgramText(program);
  if (!text) return std::unexpected(text.error());
  if (program == PageProgram::kNativeLogin) return std::string(*text);
  auto encoded = json::Canonical(locator);
  if (!encoded) return std::unexpected(encoded.error());
  return FillPlaceholders(*text, *encoded, "null");
}

PageProgram CollectionProgram(std::string_view version) {
  if (version == kTikTokOrdersV4Br || version == kTikTokOrdersV4BrCodex) {
    return PageProgram::kOrderList;
  }
  if (version == kTikTokProductsV2Br) return PageProgram::kProductList;
  return PageProgram::kCollection;
}

Result<std::string> collectionScript(std::string_view version, const Step& step) {
  if (!step.Collection) return Fail("inspection_spec_invalid", "step without a collection");
  auto text = ProgramText(CollectionProgram(version));
  if (!text) return std::unexpected(text.error());
  auto locator = json::Canonical(step.Locator);
  if (!locator) return std::unexpected(locator.error());
  auto collection = json::Canonical(*step.Collection);
  if (!collection) return std::unexpected(collection.error());
  return FillPlaceholders(*text, *locator, *collection);
}

Result<std::string> inspectScript(const Locator& locator) {
  return BuildProgram(PageProgram::kGeneral, locator);
}

std::string ScriptSHA256(std::string_view text) {
  return platform::Sha256Hex(text);
}

}  // namespace vantorra::operations
