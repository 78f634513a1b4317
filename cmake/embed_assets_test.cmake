# Checks cmake/embed_assets.cmake on scratch packages (run by CTest as embed_assets_script):
#   cmake -DSCRIPT=<embed_assets.cmake> -DWORK=<scratch dir> [-DCXX=<c++ compiler>
#         -DSOURCE_DIR=<source tree>] -P embed_assets_test.cmake
# The output must not depend on the order in which files were created, keys must be sorted by
# bytes, and symbolic links, unusable names, empty trees and key constants naming no file must
# stop the embedding. The generated header must declare the key constants and the accessors the
# generated source defines; with CXX the two are compiled together.

# What the scratch package's header says: the spec file cmake/assets.cmake writes.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/spec.cmake [=[
set(SUMMARY [==[The scratch package: a few files that exercise the embedding, named in a summary long enough to be wrapped over more than one comment line.]==])
set(LOCATION [==[internal/scratch/assets]==])
set(KEYS [==[kProgramKey]==] [==[a/z.js]==] [==[The z program.]==] [==[kUpperKey]==] [==[B.txt]==] [==[The file with an upper-case name, whose key constant carries a long comment.]==])
]=])
file(WRITE ${WORK}/program-spec.cmake [=[
set(SUMMARY [==[The scratch program package.]==])
set(LOCATION [==[internal/scratch/program.js]==])
set(PROGRAM [==[The scratch program (no placeholder).]==])
]=])

# embed(<dir> <output> <result var> <error var> [<spec>]): tree mode; with a spec the header
# goes to <output>.h.
function(embed dir output result_var error_var)
  set(header_arguments "")
  if(ARGC GREATER 4)
    set(header_arguments -DHEADER_OUTPUT=${output}.h -DSPEC=${ARGV4})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDIRECTORY=${dir} -DPREFIX=pkg/v1/ -DNAMESPACE=vantorra::scratch
            -DOUTPUT=${output} -DHEADER=internal/scratch/assets.h ${header_arguments}
            -P ${SCRIPT}
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

function(expect_refused dir what)
  embed(${dir} ${WORK}/refused.cpp result error ${ARGN})
  if(result EQUAL 0)
    message(FATAL_ERROR "embedding ${what} succeeded")
  endif()
  if(EXISTS ${WORK}/refused.cpp OR EXISTS ${WORK}/refused.cpp.h)
    message(FATAL_ERROR "embedding ${what} wrote an output")
  endif()
endfunction()

# Fails unless `text` holds each of the following arguments.
function(expect_holds what text)
  foreach(wanted IN LISTS ARGN)
    string(FIND "${text}" "${wanted}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} lacks '${wanted}':\n${text}")
    endif()
  endforeach()
endfunction()

# The same files created in two different orders give the same bytes.
file(WRITE ${WORK}/one/b.txt "second")
file(WRITE ${WORK}/one/a/z.js "// z")
file(WRITE ${WORK}/one/B.txt "upper")
file(WRITE ${WORK}/one/empty.txt "")
file(WRITE ${WORK}/two/empty.txt "")
file(WRITE ${WORK}/two/B.txt "upper")
file(WRITE ${WORK}/two/a/z.js "// z")
file(WRITE ${WORK}/two/b.txt "second")
embed(${WORK}/one ${WORK}/one.cpp result error ${WORK}/spec.cmake)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "embedding failed: ${error}")
endif()
embed(${WORK}/two ${WORK}/two.cpp result error ${WORK}/spec.cmake)
file(READ ${WORK}/one.cpp first)
file(READ ${WORK}/two.cpp second)
file(READ ${WORK}/one.cpp.h first_header)
file(READ ${WORK}/two.cpp.h second_header)
if(NOT first STREQUAL second OR NOT first_header STREQUAL second_header)
  message(FATAL_ERROR "the output depends on the order the files were created in")
endif()

# The header: the prefix and the named keys as constants, the accessors declared, the summary
# wrapped into comment lines of at most 100 columns.
expect_holds("the header" "${first_header}"
  "#include \"internal/catalog/asset_table.h\""
  "namespace vantorra::scratch {"
  "inline constexpr std::string_view kPrefix = \"pkg/v1/\";"
  "// The z program.\ninline constexpr std::string_view kProgramKey = \"pkg/v1/a/z.js\";"
  "inline constexpr std::string_view kUpperKey = \"pkg/v1/B.txt\";"
  "catalog::ChecksumMap Checksums();"
  "std::optional<std::string_view> Lookup(std::string_view key);"
  "const catalog::AssetTable& Assets();"
  "// The files live in internal/scratch/assets")
string(REPLACE "\n" ";" header_lines "${first_header}")
foreach(line IN LISTS header_lines)
  string(LENGTH "${line}" length)
  if(length GREATER 100)
    message(FATAL_ERROR "a header line is longer than 100 columns: ${line}")
  endif()
endforeach()
# The source: its header first, the accessors defined over the table.
if(NOT first MATCHES "^// [^\n]*\n#include \"internal/scratch/assets.h\"\n")
  message(FATAL_ERROR "the source does not include its header first:\n${first}")
endif()
expect_holds("the source" "${first}"
  "namespace vantorra::scratch {"
  "const ::vantorra::catalog::AssetTable& Assets() {"
  "::vantorra::catalog::ChecksumMap Checksums() {"
  "std::optional<std::string_view> Lookup(std::string_view key) {")

# Keys in byte order ("B" before "a" before "b"), the prefix in front, bytes as hex literals.
string(FIND "${first}" "{\"pkg/v1/B.txt\"" upper)
string(FIND "${first}" "{\"pkg/v1/a/z.js\"" nested)
string(FIND "${first}" "{\"pkg/v1/b.txt\"" lower)
string(FIND "${first}" "{\"pkg/v1/empty.txt\", kFile3, kSize3}" empty)
if(upper EQUAL -1 OR nested EQUAL -1 OR lower EQUAL -1 OR empty EQUAL -1)
  message(FATAL_ERROR "missing or misnamed keys:\n${first}")
endif()
if(NOT (upper LESS nested AND nested LESS lower))
  message(FATAL_ERROR "keys are not sorted by bytes:\n${first}")
endif()
if(NOT first MATCHES "0x73,0x65,0x63,0x6f,0x6e,0x64,")  # "second"
  message(FATAL_ERROR "file bytes are not written as hex literals:\n${first}")
endif()

# Editing a file changes the output; a second run without changes leaves it alone.
file(WRITE ${WORK}/one/b.txt "edited")
embed(${WORK}/one ${WORK}/one.cpp result error)
file(READ ${WORK}/one.cpp edited)
if(edited STREQUAL first)
  message(FATAL_ERROR "editing a file did not change the output")
endif()

# Refusals.
file(WRITE ${WORK}/linked/real.txt "x")
file(CREATE_LINK ${WORK}/linked/real.txt ${WORK}/linked/alias.txt SYMBOLIC)
expect_refused(${WORK}/linked "a tree holding a symbolic link to a file")
file(WRITE ${WORK}/outside/dir/file.txt "x")
file(WRITE ${WORK}/dirlink/real.txt "x")
file(CREATE_LINK ${WORK}/outside/dir ${WORK}/dirlink/linked-dir SYMBOLIC)
expect_refused(${WORK}/dirlink "a tree holding a symbolic link to a directory")
file(WRITE "${WORK}/spaced/a file.txt" "x")
expect_refused(${WORK}/spaced "a file name with a space")
file(MAKE_DIRECTORY ${WORK}/empty/sub)
expect_refused(${WORK}/empty "a tree without files")
file(WRITE ${WORK}/missing-spec.cmake [=[
set(SUMMARY [==[A package that names a file it lacks.]==])
set(LOCATION [==[internal/scratch/assets]==])
set(KEYS [==[kProgramKey]==] [==[inspect.js]==] [==[The program.]==])
]=])
expect_refused(${WORK}/two "a key constant naming no file of the package" ${WORK}/missing-spec.cmake)

# Program mode: one file under one key.
file(WRITE ${WORK}/program.js "// program")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DFILE=${WORK}/program.js -DKEY=runtime/x/program.js
          -DNAMESPACE=vantorra::scratch -DOUTPUT=${WORK}/program.cpp
          -DHEADER=internal/scratch/program.h -DHEADER_OUTPUT=${WORK}/program.h
          -DSPEC=${WORK}/program-spec.cmake -P ${SCRIPT}
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
file(READ ${WORK}/program.cpp program)
if(NOT result EQUAL 0 OR NOT program MATCHES "\\{\"runtime/x/program.js\", kFile0, kSize0\\}")
  message(FATAL_ERROR "program mode failed:\n${program}")
endif()
expect_holds("the program source" "${program}"
  "#include \"internal/scratch/program.h\""
  "std::string_view Program() {"
  "::vantorra::catalog::ChecksumMap Checksums() {")
file(READ ${WORK}/program.h program_header)
expect_holds("the program header" "${program_header}"
  "inline constexpr std::string_view kProgramKey = \"runtime/x/program.js\";"
  "// The scratch program (no placeholder).\nstd::string_view Program();"
  "catalog::ChecksumMap Checksums();"
  "const catalog::AssetTable& Assets();")
file(CREATE_LINK ${WORK}/program.js ${WORK}/program-link.js SYMBOLIC)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DFILE=${WORK}/program-link.js -DKEY=runtime/x/program.js
          -DNAMESPACE=vantorra::scratch -DOUTPUT=${WORK}/program-link.cpp
          -DHEADER=internal/scratch/program.h -P ${SCRIPT}
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "program mode accepted a symbolic link")
endif()

# The generated headers and sources compile together, as the packages' own do.
if(DEFINED CXX AND NOT CXX STREQUAL "")
  file(MAKE_DIRECTORY ${WORK}/include/internal/scratch)
  file(COPY_FILE ${WORK}/one.cpp.h ${WORK}/include/internal/scratch/assets.h)
  file(COPY_FILE ${WORK}/program.h ${WORK}/include/internal/scratch/program.h)
  foreach(source one.cpp program.cpp)
    execute_process(
      COMMAND ${CXX} -std=c++23 -Wall -Wextra -Werror -fsyntax-only -I${WORK}/include
              -I${SOURCE_DIR} ${WORK}/${source}
      RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the generated ${source} does not compile:\n${error}")
    endif()
  endforeach()
endif()

file(REMOVE_RECURSE ${WORK})
message(STATUS "embed_assets: all checks passed")
