# Read by cpack before it packs: the package's time stamps become the last commit's time, as the
# build found it (commit_time.cmake), so that two packings of one tree give the same bytes. A
# SOURCE_DATE_EPOCH given by whoever packs wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT EXISTS "${CPACK_ZAV_COMMIT_TIME}")
    message(FATAL_ERROR "The package's time stamps are the last commit's, and the build found no "
            "commit (${CPACK_ZAV_COMMIT_TIME}): set SOURCE_DATE_EPOCH")
  endif()
  file(READ "${CPACK_ZAV_COMMIT_TIME}" epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
