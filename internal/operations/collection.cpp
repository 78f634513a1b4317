#include "internal/operations/collection.h"

#include <algorithm>
#include <vector>

#include "internal/operations/digest.h"

namespace vantorra::operations {
namespace {

// The object a page digest is computed over.
struct PageDigestInput {
  std::int64_t Number = 0;
  std::int64_t Count = 0;
  std::string Records{};
  bool Terminal = false;
};
constexpr auto jsonFields(json::Tag<PageDigestInput>) {
  using json::Field;
  using R = PageDigestInput;
  return json::Fields(Field{"Number", &R::Number}, Field{"Count", &R::Count},
                      Field{"Records", &R::Records}, Field{"Terminal", &R::Terminal});
}

}  // namespace

std::string RecordsDigest(std::span<const Record> records) {
  json::List<Record> sorted = json::List<Record>::Empty();  // "[]" when there are none
  sorted.insert(sorted.end(), records.begin(), records.end());
  std::ranges::sort(sorted, [](const Record& a, const Record& b) {
    return a.ID != b.ID ? a.ID < b.ID : a.Status < b.Status;
  });
  // Records hold only text, which always encodes.
  return digest(sorted).value_or(std::string());
}

std::string PageDigest(std::int64_t number, std::int64_t count, std::span<const Record> records,
                       bool terminal) {
  return digest(PageDigestInput{.Number = number,
                                .Count = count,
                                .Records = RecordsDigest(records),
                                .Terminal = terminal})
      .value_or(std::string());
}

}  // namespace vantorra::operations
