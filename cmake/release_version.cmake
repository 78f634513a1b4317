# Writes the release version source: the git commit of SOURCE_DIR, or 40 zeros.
# The file is rewritten only when the version changes, so a build without a new commit relinks nothing.
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --verify HEAD
  OUTPUT_VARIABLE commit
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "0000000000000000000000000000000000000000")
endif()
string(LENGTH "${commit}" length)
if(NOT length EQUAL 40)
  set(commit "0000000000000000000000000000000000000000")
endif()
set(text "// Generated at build time.\n#include \"internal/platform/version.h\"\n\nnamespace vantorra::platform {\nstd::string_view ReleaseVersion() { return \"${commit}\"; }\n}  // namespace vantorra::platform\n")
vantorra_write_if_changed("${OUTPUT}" "${text}")
