# The Windows build (zorvik.exe), cross-compiled with mingw-w64 and tested
# under wine: see cmake/mingw-w64-x86_64.cmake and the `windows` presets.

# The programs of this build run under wine: ctest, test discovery and the
# end-to-end harness start them through build/<tree>/wine-run.
find_program(ZORVIK_WINE NAMES wine64 wine PATHS /usr/lib/wine
             DOC "wine's 64-bit loader (Debian's wine64 puts it in /usr/lib/wine)")
find_program(ZORVIK_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
if(NOT ZORVIK_WINE OR NOT ZORVIK_WINESERVER)
  message(WARNING "wine64 not found: the Windows programs build, but cannot be tested")
else()
  set(ZORVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

# Windows 7 and later: GetFinalPathNameByHandleW and the rest of the API used.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# GCC 12 warns wrongly of overlapping copies in std::string's operator+ at -O2
# (GCC bug 105329), in mingw-w64's libstdc++ as the tests use it.
add_compile_options(-Wno-restrict)

# GoogleTest for the target, built from Debian's source package (googletest).
function(zorvik_add_googletest)
  set(ZORVIK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the target")
  if(NOT EXISTS ${ZORVIK_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${ZORVIK_GOOGLETEST_SOURCE}: "
                        "install Debian's googletest package")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  # It defines the GTest:: targets that find_package(GTest) gives on Linux.
  add_subdirectory(${ZORVIK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()

# The package: a ZIP of zorvik.exe, the README, the licence and the man page
# as plain text.
function(zorvik_windows_package)
  find_program(ZORVIK_GROFF groff REQUIRED)
  set(manual ${CMAKE_BINARY_DIR}/zorvik.txt)
  add_custom_command(
    OUTPUT ${manual}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${ZORVIK_GROFF} -DINPUT=${PROJECT_SOURCE_DIR}/doc/zorvik.1
            -DOUTPUT=${manual} -P ${PROJECT_SOURCE_DIR}/cmake/RenderManPage.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/zorvik.1 ${PROJECT_SOURCE_DIR}/cmake/RenderManPage.cmake
    COMMENT "The man page as plain text")
  add_custom_target(zorvik_manual_text ALL DEPENDS ${manual})

  install(TARGETS zorvik RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${manual} DESTINATION .)
  if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  endif()

  set(CPACK_PACKAGE_NAME zorvik)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
endfunction()
