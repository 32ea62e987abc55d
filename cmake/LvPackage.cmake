# What `cmake --install` puts beside the program and the modules, and the
# Debian package built from it by `cpack -G DEB` (run in the build folder).

# The manual page, compressed as Debian installs manual pages.
set(LV_MAN_PAGE ${PROJECT_SOURCE_DIR}/doc/lorvet16.1)
find_program(LV_GZIP gzip)
if(LV_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/lorvet16.1.gz
    COMMAND ${LV_GZIP} -9n -c ${LV_MAN_PAGE} > ${PROJECT_BINARY_DIR}/lorvet16.1.gz
    DEPENDS ${LV_MAN_PAGE}
    COMMENT "Compressing the manual page")
  add_custom_target(lv_man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/lorvet16.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/lorvet16.1.gz DESTINATION share/man/man1)
else()
  install(FILES ${LV_MAN_PAGE} DESTINATION share/man/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/lorvet16)

set(LV_PACKAGE_MAINTAINER "lorvet16 developers" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME lorvet16)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial, modem and TELNET communications with file transfer and scripts")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "lorvet16 connects to another computer over a serial line, through a modem it\n"
    "dials, or over TCP/IP with TELNET. It is a VT102/ANSI terminal on that line,\n"
    "moves files both ways with its own error-correcting packet protocol (long\n"
    "packets, sliding windows, server mode, character-set translation), and runs\n"
    "scripts that log in and transfer for you.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program and the modules link, read off the binaries by
# dpkg-shlibdeps when it is there (dpkg-dev); else the ones this build uses.
find_program(LV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libtinfo6")
endif()
include(CPack)
