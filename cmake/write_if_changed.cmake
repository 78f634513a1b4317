# vantorra_write_if_changed(<path> <content>): writes `content` to `path` only when it differs,
# so that an unchanged generated file stays older than what is built from it and nothing is
# recompiled. Included by the configure step (assets.cmake) and by the build-time scripts
# (embed_assets.cmake, release_version.cmake).
include_guard(GLOBAL)

function(vantorra_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
