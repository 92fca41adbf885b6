# Run by cpack twice, so that the package's modes are the same whatever the umask of whoever packs
# it (0700 folders under umask 077 would be 0700 on every machine that installs the package):
# - before packing, on its staging folder: every folder becomes 0755 (the install rules ask for
#   that, but mkdir leaves out what the umask takes away; files get their modes from the rules);
# - after packing, on the package: the mode of each ar member (debian-binary, control.tar.gz,
#   data.tar.gz) becomes 100644, which cpack copies from its staging files instead.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
      file(CHMOD "${folder}" DIRECTORY_PERMISSIONS
           OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  return()
endif()

# An ar archive: "!<arch>\n", then per member a 60-byte header (name 16, date 12, uid 6, gid 6,
# mode 8, size 10, "`\n") and its data, padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE "${package}" size)
  set(offset 8)
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_at "${offset} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
                            sh "${package}" ${mode_at}
                    COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
