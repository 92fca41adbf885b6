# The Debian package: what `cmake --install` puts down, the documents Debian asks for, and CPack's
# DEB generator on the same install rules. `scripts/package` builds it; its dependencies are the
# libraries the binaries link (dpkg-shlibdeps) and the GStreamer plugins the player creates by name.

find_program(ZAV_GZIP gzip REQUIRED)
set(package_dir ${CMAKE_BINARY_DIR}/package-docs)

# Who answers for the package: whoever builds it for others puts their own name and a reachable
# address here (cmake --preset release -DZAV_MAINTAINER="Name <address>"). The control file and
# the changelog both take it from here.
set(ZAV_MAINTAINER "The Zavuveraz developers <developers@zavuveraz.invalid>"
    CACHE STRING "The package's maintainer: \"Name <address>\"")
# The upstream version and the Debian revision: a change to the packaging alone raises the revision.
set(ZAV_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(ZAV_PACKAGE_REVISION 1)

# Debian's machine-readable copyright format, made from the licence so that the two cannot differ.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence "${licence}")
file(WRITE ${package_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Zavuveraz\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The Zavuveraz developers\n"
  "License: Expat\n"
  " ${licence}\n")

# Manual pages and the changelog go in compressed, without a name or time stamp in the gzip header,
# so that two builds of one tree give the same files.
# A package with a Debian revision keeps its changelog as changelog.Debian.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${package_dir}/changelog.Debian @ONLY)
set(compressed)
foreach(page zavuveraz.1 zavuveraz-graphs.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page} ${package_dir}/${page} @ONLY)
  list(APPEND compressed ${page})
endforeach()
list(APPEND compressed changelog.Debian)
set(compressed_outputs)
foreach(file IN LISTS compressed)
  add_custom_command(OUTPUT ${package_dir}/${file}.gz
    COMMAND ${ZAV_GZIP} -9nkf ${file}
    DEPENDS ${package_dir}/${file}
    WORKING_DIRECTORY ${package_dir}
    VERBATIM)
  list(APPEND compressed_outputs ${package_dir}/${file}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${compressed_outputs})

install(FILES ${package_dir}/zavuveraz.1.gz ${package_dir}/zavuveraz-graphs.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_dir}/copyright ${package_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME zavuveraz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavuveraz)
set(CPACK_PACKAGE_VERSION ${ZAV_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZAV_PACKAGE_REVISION})
set(CPACK_PACKAGE_VENDOR "The Zavuveraz developers")
set(CPACK_PACKAGE_CONTACT "${ZAV_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for ASF network streams")
set(CPACK_PACKAGE_DESCRIPTION
  "A one-window player for audio and video streams in the ASF container, as\n"
  "media servers and encoders broadcast them over HTTP and the HTTP streaming\n"
  "protocol. Type or keep a stream address and press Play: the picture shows\n"
  "in the window and the sound plays on the default audio device. It takes\n"
  "http, https, mms and mmsh addresses, ASF files, and the playlists that web\n"
  "pages link to.\n"
  ".\n"
  "zavuveraz-graphs lists and shows the filter graphs of running players.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The player creates these by name at run time, so no library link says it needs them: the ASF
# demultiplexer (plugins-ugly), the WMV and WMA decoders (libav), the PulseAudio sink (plugins-good,
# which ships it; gstreamer1.0-pulseaudio is only a transitional name for it), the ALSA sink, the
# X video sinks, and the converters, queues and decodebin of plugins-base.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, gstreamer1.0-alsa, gstreamer1.0-x")
# Two packings of one tree give the same bytes, whoever packs it and under whatever umask: the time
# stamps are the last commit's (commit_time.cmake at build time, reproducible.cmake in cpack), the
# modes 0755 and 0644 (modes.cmake in cpack; the install rules give the files theirs).
set(CPACK_ZAV_COMMIT_TIME ${CMAKE_BINARY_DIR}/commit-time)
add_custom_target(commit_time ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${CPACK_ZAV_COMMIT_TIME}
          -P ${PROJECT_SOURCE_DIR}/packaging/commit_time.cmake
  BYPRODUCTS ${CPACK_ZAV_COMMIT_TIME}
  VERBATIM)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/reproducible.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/modes.cmake)
include(CPack)
