# What `cmake --install` puts in place: the program, its manual page and its
# bash completion; `cpack -G DEB` packs the same into a Debian package.
include(GNUInstallDirs)
install(TARGETS ksconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/platform/host/install/ksconv.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/platform/host/install/ksconv.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ksconv)

set(CPACK_PACKAGE_NAME ksconv)
set(CPACK_PACKAGE_CONTACT "ksconv developers <ksconv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Converts a Kestrane scenery disk image into its scenery file")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries the program links, found by dpkg-shlibdeps where it is installed.
find_program(KSCONV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KSCONV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g, libarchive13, libsqlite3-0, libnettle8")
endif()
include(CPack)

# The install step, tried into a temporary folder.
if(KSCONV_TESTS)
  add_test(NAME InstallIntoATemporaryPrefix
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -P ${CMAKE_SOURCE_DIR}/cmake/CheckInstall.cmake)
endif()
