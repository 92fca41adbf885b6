# Run at every build: writes the time of the tree's last commit (seconds since 1970) to OUTPUT, which
# cpack reads for the package's time stamps (reproducible.cmake). Read at build time, by whoever
# builds, so that packing needs no git, and the file changes only when the commit does. Without a
# commit (a tree from a tarball) the file is left as it is.
execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT epoch MATCHES "^[0-9]+$")
  return()
endif()
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" before)
  if(before STREQUAL epoch)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${epoch}")
