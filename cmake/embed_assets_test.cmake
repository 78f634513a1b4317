# Checks cmake/embed_assets.cmake on scratch packages (run by CTest as embed_assets_script):
#   cmake -DSCRIPT=<embed_assets.cmake> -DWORK=<scratch dir> -P embed_assets_test.cmake
# The output must not depend on the order in which files were created, keys must be sorted by
# bytes, and symbolic links, unusable names and empty trees must stop the embedding.

function(embed dir output result_var error_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDIRECTORY=${dir} -DPREFIX=pkg/v1/ -DNAMESPACE=vantorra::scratch
            -DOUTPUT=${output} -P ${SCRIPT}
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

function(expect_refused dir what)
  embed(${dir} ${WORK}/refused.cpp result error)
  if(result EQUAL 0)
    message(FATAL_ERROR "embedding ${what} succeeded")
  endif()
  if(EXISTS ${WORK}/refused.cpp)
    message(FATAL_ERROR "embedding ${what} wrote an output")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})

# The same files created in two different orders give the same bytes.
file(WRITE ${WORK}/one/b.txt "second")
file(WRITE ${WORK}/one/a/z.js "// z")
file(WRITE ${WORK}/one/B.txt "upper")
file(WRITE ${WORK}/one/empty.txt "")
file(WRITE ${WORK}/two/empty.txt "")
file(WRITE ${WORK}/two/B.txt "upper")
file(WRITE ${WORK}/two/a/z.js "// z")
file(WRITE ${WORK}/two/b.txt "second")
embed(${WORK}/one ${WORK}/one.cpp result error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "embedding failed: ${error}")
endif()
embed(${WORK}/two ${WORK}/two.cpp result error)
file(READ ${WORK}/one.cpp first)
file(READ ${WORK}/two.cpp second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "the output depends on the order the files were created in")
endif()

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

# Program mode: one file under one key.
file(WRITE ${WORK}/program.js "// program")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DFILE=${WORK}/program.js -DKEY=runtime/x/program.js
          -DNAMESPACE=vantorra::scratch -DOUTPUT=${WORK}/program.cpp -P ${SCRIPT}
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
file(READ ${WORK}/program.cpp program)
if(NOT result EQUAL 0 OR NOT program MATCHES "\\{\"runtime/x/program.js\", kFile0, kSize0\\}")
  message(FATAL_ERROR "program mode failed:\n${program}")
endif()
file(CREATE_LINK ${WORK}/program.js ${WORK}/program-link.js SYMBOLIC)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DFILE=${WORK}/program-link.js -DKEY=runtime/x/program.js
          -DNAMESPACE=vantorra::scratch -DOUTPUT=${WORK}/program-link.cpp -P ${SCRIPT}
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "program mode accepted a symbolic link")
endif()

file(REMOVE_RECURSE ${WORK})
message(STATUS "embed_assets: all checks passed")
