# Install layout and the Debian package, built with `cpack -G DEB` from a
# release build tree. The zorvik binary's install() is in src/CMakeLists.txt.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/doc/zorvik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(ZORVIK_PACKAGE_MAINTAINER "zorvik maintainers <zorvik@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME zorvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZORVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download counters for Opus FILES.BBS lists")
set(CPACK_PACKAGE_DESCRIPTION
    "zorvik reads the log of an Opus bulletin board system and, for every\n"
    "download entry in it, raises the download counter of the file's entry\n"
    "line in the FILES.BBS list of its directory, rewriting each list safely.\n"
    "DOS drive letters are mapped to host directories through the\n"
    "ZORVIK_DRIVE_A to ZORVIK_DRIVE_Z environment variables.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)

if(ZORVIK_BUILD_TESTS)
  # The man page must render without a warning.
  add_test(NAME man_page_renders
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/package/check_man_page.sh
                   ${PROJECT_SOURCE_DIR}/doc/zorvik.1)

  # Given a built package (-DZORVIK_PACKAGE_FILE=path/to/zorvik_*.deb), ctest
  # also checks it: unpacked, its zorvik must do on the sample board exactly
  # what the build tree's does.
  set(ZORVIK_PACKAGE_FILE "" CACHE FILEPATH "A built .deb for the package test to check")
  if(ZORVIK_PACKAGE_FILE)
    add_test(NAME package
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_package.sh
                     ${ZORVIK_PACKAGE_FILE} $<TARGET_FILE:zorvik> ${PROJECT_SOURCE_DIR})
  endif()
endif()
