// Which tabs a tab step ("switch_tab", "close_tab") may use. A tab step names a tab path: a
// prefix of the escaped path (and fragment) of the tabs it may use, relative to the task's
// origin. Workflow validation refuses a tab step whose path is not a valid tab path; the tab
// step itself keeps only the tabs that TabMatches.
//
//   if (!ValidTabPath(step.Path)) return Fail("navigation_invalid");
//   if (TabMatches(task.Origin, tab.Url, step.Path)) ...   // same origin, path starts with it
//
// Both are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantorra::operations {

// The longest tab path, in bytes.
inline constexpr std::size_t kMaxTabPath = 256;

// True only when `path` is 1 to 256 bytes of valid UTF-8; starts with "/" but not with "//";
// contains no "?", backslash or blank; contains no character below code 32 and not 127; and
// parses as a URL reference with neither a scheme nor a host. A "#" (a fragment prefix) is
// allowed.
bool ValidTabPath(std::string_view path);

// True when `tab_path` is a valid tab path, the canonical origin of `address` (origin.h)
// equals `origin`, and the address's path as written ("/" when it is empty), followed, when
// the address has a fragment, by "#" and the fragment up to its first "?", starts with
// `tab_path`.
bool TabMatches(std::string_view origin, std::string_view address, std::string_view tab_path);

}  // namespace vantorra::operations
