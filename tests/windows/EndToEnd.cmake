# The end-to-end suite of the Windows build. Its harness is a native program
# (it builds throwaway trees, forks and compares, as on Linux) and starts
# zorvik.exe through wine-run. It is built, with the Linux zorvik that the
# sample-board comparison needs, in a native build tree inside this one,
# whose tests ctest runs with this tree's.
include(ExternalProject)

cmake_host_system_information(RESULT ZORVIK_CORES QUERY NUMBER_OF_LOGICAL_CORES)
if(ZORVIK_CORES GREATER 8)
  set(ZORVIK_CORES 8)
endif()
set(ZORVIK_NATIVE_DIR ${CMAKE_BINARY_DIR}/native)
ExternalProject_Add(zorvik_native
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${ZORVIK_NATIVE_DIR}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DZORVIK_BUILD_BENCHMARKS=OFF
    -DZORVIK_E2E_WINDOWS_PROGRAM=$<TARGET_FILE:zorvik>
    -DZORVIK_E2E_LAUNCHER=${CMAKE_CROSSCOMPILING_EMULATOR}
  CMAKE_CACHE_ARGS
    -DZORVIK_NOTICE_LINE:STRING=${ZORVIK_NOTICE_LINE}
    -DZORVIK_SUPPORT_ADDRESS:STRING=${ZORVIK_SUPPORT_ADDRESS}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${ZORVIK_NATIVE_DIR} --parallel ${ZORVIK_CORES}
                --target zorvik zorvik_e2e_tests
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS zorvik
  USES_TERMINAL_BUILD ON)

set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${ZORVIK_NATIVE_DIR}/tests/windows/CTestTestfile.cmake)
