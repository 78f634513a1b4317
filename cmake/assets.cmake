# Compiled-in page asset packages. Each package directory's CMakeLists includes this file and
# adds the generated table of its files to its library:
#
#   add_library(vantorra_loginpage STATIC assets.cpp)
#   vantorra_embed_tree(vantorra_loginpage DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/assets
#                       PREFIX "loginpage/v1/" NAMESPACE vantorra::loginpage)
#   vantorra_embed_program(vantorra_verification FILE ${CMAKE_CURRENT_SOURCE_DIR}/cost.js
#                          KEY "runtime/verification/cost.js" NAMESPACE vantorra::verification)
#
# The generated source defines `std::span<const catalog::EmbeddedFile> <NAMESPACE>::detail::
# EmbeddedFiles()`, the files sorted by key (internal/catalog/asset_table.h). The package files
# are globbed with CONFIGURE_DEPENDS, so adding or removing one re-runs CMake and editing one
# re-embeds only its own package.
include_guard(GLOBAL)

# Refuses symbolic links at configure time too, so the mistake shows before the first build.
function(vantorra_refuse_symlinks)
  foreach(path IN LISTS ARGN)
    if(IS_SYMLINK "${path}")
      message(FATAL_ERROR "${path} is a symbolic link; asset files must be regular files")
    endif()
  endforeach()
endfunction()

# vantorra_embed_tree(<target> DIRECTORY <dir> PREFIX <key prefix> NAMESPACE <c++ namespace>)
function(vantorra_embed_tree target)
  cmake_parse_arguments(ARG "" "DIRECTORY;PREFIX;NAMESPACE" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES true "${ARG_DIRECTORY}/*")
  vantorra_refuse_symlinks(${files})
  set(depends "")
  foreach(path IN LISTS files)
    if(NOT IS_DIRECTORY "${path}")
      list(APPEND depends "${path}")
    endif()
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_assets.cpp)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_assets.cmake)
  # The list of files, rewritten only when it changes: removing a file re-embeds the package
  # even though every remaining file is older than the generated source.
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_files.txt)
  string(REPLACE ";" "\n" listed "${depends}")
  file(CONFIGURE OUTPUT ${listing} CONTENT "${listed}\n" @ONLY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DDIRECTORY=${ARG_DIRECTORY} -DPREFIX=${ARG_PREFIX}
            -DNAMESPACE=${ARG_NAMESPACE} -DOUTPUT=${output} -P ${script}
    DEPENDS ${depends} ${listing} ${script}
    COMMENT "Embedding the ${ARG_PREFIX} asset package"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# vantorra_embed_program(<target> FILE <file> KEY <key> NAMESPACE <c++ namespace>)
function(vantorra_embed_program target)
  cmake_parse_arguments(ARG "" "FILE;KEY;NAMESPACE" "" ${ARGN})
  vantorra_refuse_symlinks(${ARG_FILE})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_assets.cpp)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_assets.cmake)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DFILE=${ARG_FILE} -DKEY=${ARG_KEY} -DNAMESPACE=${ARG_NAMESPACE}
            -DOUTPUT=${output} -P ${script}
    DEPENDS ${ARG_FILE} ${script}
    COMMENT "Embedding ${ARG_KEY}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# vantorra_program_package(<name> FILE <file> KEY <key>): the library vantorra_<name> of a
# single-program package (assets.cpp beside the program, namespace vantorra::<name>).
function(vantorra_program_package name)
  cmake_parse_arguments(ARG "" "FILE;KEY" "" ${ARGN})
  add_library(vantorra_${name} STATIC ${CMAKE_CURRENT_SOURCE_DIR}/assets.cpp)
  target_link_libraries(vantorra_${name} PUBLIC vantorra_catalog)
  vantorra_embed_program(vantorra_${name} FILE ${ARG_FILE} KEY ${ARG_KEY}
                         NAMESPACE vantorra::${name})
endfunction()

# vantorra_tree_package(<name> PREFIX <key prefix>): the library vantorra_<name> of a tree
# package whose files live in <package>/assets (assets.cpp beside them).
function(vantorra_tree_package name)
  cmake_parse_arguments(ARG "" "PREFIX" "" ${ARGN})
  add_library(vantorra_${name} STATIC ${CMAKE_CURRENT_SOURCE_DIR}/assets.cpp)
  target_link_libraries(vantorra_${name} PUBLIC vantorra_catalog)
  vantorra_embed_tree(vantorra_${name} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/assets
                      PREFIX ${ARG_PREFIX} NAMESPACE vantorra::${name})
endfunction()
