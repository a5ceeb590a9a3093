# Install layout and the Debian package, built with `cpack -G DEB` from a
# release build tree. The zorvik binary's install() is in src/CMakeLists.txt.
#
# `cmake --install` puts the upstream layout under the prefix: bin/zorvik,
# share/man/man1/zorvik.1, share/bash-completion/completions/zorvik and the
# nightly setup (etc/default, etc/cron.d and etc/logrotate.d/zorvik,
# lib/systemd/system/zorvik.service and .timer). The
# package adds what Debian asks of every package (cmake/DebianPackageFiles.cmake,
# run by cpack on its staging tree): the man page gzipped, the licence as a
# machine-readable copyright file and a changelog.Debian.gz.
#
# `lintian` on the package reports no error and no warning
# (tests/package/check_lintian.sh, run by CI and by ctest with a package).
# Tags left, with the reason:
#   W: initial-upload-closes-no-bugs  overridden in the package
#      (cmake/debian/lintian-overrides): it is not uploaded to the Debian
#      archive, so there is no bug asking for it that the changelog could close.
#   I: hardening-no-fortify-functions  zorvik's reads and writes take buffers
#      whose size the compiler cannot see (spans handed through the host
#      interface), so no call on lintian's list becomes a __*_chk variant;
#      _FORTIFY_SOURCE is on all the same (the binary calls __open_2, which
#      tests/package/check_hardening.sh looks for).
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/doc/zorvik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/zorvik
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The nightly setup, none of it enabled (cmake/InstallNightly.cmake).
install(CODE "set(ZORVIK_EXAMPLES \"${PROJECT_SOURCE_DIR}/examples\")
              set(ZORVIK_STAGING \"${PROJECT_BINARY_DIR}/nightly\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallNightly.cmake)

# A distributor sets their own: -DZORVIK_PACKAGE_MAINTAINER="Name <address>".
set(ZORVIK_PACKAGE_MAINTAINER "zorvik maintainers <zorvik@example.org>"
    CACHE STRING "Maintainer field of the Debian package (Name <address>)")
set(ZORVIK_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the package version")
set(ZORVIK_DEBIAN_VERSION ${PROJECT_VERSION}-${ZORVIK_DEBIAN_REVISION})

# The copyright file carries the licence's text from LICENSE, in the form of a
# field that runs over several lines: each line indented, an empty one as ".".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(ZORVIK_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " ZORVIK_LICENSE_TEXT " ${licence}")
set(debian_files ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${debian_files}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian_files}/changelog @ONLY)
# The files in /etc, which dpkg keeps as the sysop edited them.
file(WRITE ${debian_files}/conffiles
     "/etc/cron.d/zorvik\n/etc/default/zorvik\n/etc/logrotate.d/zorvik\n")
unset(licence)

set(CPACK_PACKAGE_NAME zorvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZORVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download counters for the file lists of an Opus BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "This tool reads the log of an Opus bulletin board system and, for every\n"
    "download entry in it, raises the download counter of the file's entry\n"
    "line in the FILES.BBS list of its directory, rewriting each list safely.\n"
    "\n"
    "DOS drive letters are mapped to host directories through the\n"
    "ZORVIK_DRIVE_A to ZORVIK_DRIVE_Z environment variables. It is meant for\n"
    "sysops who keep a board's file areas and logs on a Linux machine and run\n"
    "it from a nightly job.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZORVIK_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${debian_files}/conffiles)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
# Read by the pre-build script.
set(CPACK_ZORVIK_DEBIAN_FILES ${debian_files})
set(CPACK_ZORVIK_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides)
set(CPACK_ZORVIK_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPackageFiles.cmake)
include(CPack)

if(ZORVIK_BUILD_TESTS)
  # The man page must render without a warning.
  add_test(NAME man_page_renders
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/package/check_man_page.sh
                   ${PROJECT_SOURCE_DIR}/doc/zorvik.1)
  # The bash completion offers the options and file names.
  add_test(NAME bash_completion
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_completion.sh
                   ${PROJECT_SOURCE_DIR}/completion/zorvik)
  # The built zorvik carries the hardening flags (cmake/Hardening.cmake).
  # Clang with this C library makes no checked variant of any call zorvik
  # makes, so its build is checked without them.
  if(ZORVIK_HARDENED)
    set(fortify_check)
    if(NOT ZORVIK_FORTIFIED OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(fortify_check --no-fortify)
    endif()
    add_test(NAME hardening
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_hardening.sh
                     ${fortify_check} $<TARGET_FILE:zorvik>)
    set_tests_properties(hardening PROPERTIES SKIP_RETURN_CODE 77)
  endif()

  # Given a built package (-DZORVIK_PACKAGE_FILE=path/to/zorvik_*.deb), ctest
  # also checks it: unpacked, its zorvik must do on the sample board exactly
  # what the build tree's does, and lintian must find no error and no warning.
  set(ZORVIK_PACKAGE_FILE "" CACHE FILEPATH "A built .deb for the package test to check")
  if(ZORVIK_PACKAGE_FILE)
    add_test(NAME package
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_package.sh
                     ${ZORVIK_PACKAGE_FILE} $<TARGET_FILE:zorvik> ${PROJECT_SOURCE_DIR})
    add_test(NAME package_lintian
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_lintian.sh
                     ${ZORVIK_PACKAGE_FILE})
    set_tests_properties(package_lintian PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  get_property(package_tests DIRECTORY PROPERTY TESTS)
  set_tests_properties(${package_tests} PROPERTIES LABELS package)
  unset(package_tests)
endif()
