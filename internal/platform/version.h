// The release version both programs report: 40 lower-case hex digits fixed at build time
// (the git commit of the build, or 40 zeros when it was built outside a checkout).
#pragma once

#include <string_view>

namespace vantorra::platform {

std::string_view ReleaseVersion();

}  // namespace vantorra::platform
