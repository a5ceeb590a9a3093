# Hardening flags, the set that Debian builds its packages with, for every
# target of every build type: position-independent executables, a stack
# protector, checked libc calls, read-only relocations bound at start-up,
# stack clash probes and (on x86-64) control-flow protection.
#
# They are for GCC and Clang producing ELF binaries on Linux only: other
# platforms (a mingw-w64 build for Windows among them) have other linkers and
# other ways to harden, and get none of these flags from here.
#
# _FORTIFY_SOURCE needs optimisation, so it is set in the optimised build types
# only, and not with the sanitizers, whose interceptors the checked variants
# would bypass. Level 3 is used where compiler and C library support it.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(ZORVIK_HARDEN "Build with the hardening flags (Linux, GCC or Clang)" ON)

set(ZORVIK_HARDENED OFF)
set(ZORVIK_FORTIFIED OFF)
if(ZORVIK_HARDEN AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(ZORVIK_HARDENED ON)

  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong)
  check_cxx_compiler_flag(-fstack-clash-protection ZORVIK_HAS_STACK_CLASH_PROTECTION)
  if(ZORVIK_HAS_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    # The objects get the IBT and SHSTK marks; the linked program keeps them
    # only where the C library's start files have them too.
    check_cxx_compiler_flag(-fcf-protection ZORVIK_HAS_CF_PROTECTION)
    if(ZORVIK_HAS_CF_PROTECTION)
      add_compile_options(-fcf-protection)
    endif()
  endif()
  add_link_options(LINKER:-z,relro,-z,now)

  if(NOT ZORVIK_SANITIZE)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
    check_cxx_source_compiles([[
      #include <cstring>
      #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
      #error "_FORTIFY_SOURCE=3 is not in effect"
      #endif
      int main() { return 0; }
    ]] ZORVIK_HAS_FORTIFY_SOURCE_3)
    unset(CMAKE_REQUIRED_FLAGS)
    if(ZORVIK_HAS_FORTIFY_SOURCE_3)
      set(ZORVIK_FORTIFY_LEVEL 3)
    else()
      set(ZORVIK_FORTIFY_LEVEL 2)
    endif()
    # -U first: some toolchains define the macro themselves.
    set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
    add_compile_options($<${optimised}:-U_FORTIFY_SOURCE>
                        $<${optimised}:-D_FORTIFY_SOURCE=${ZORVIK_FORTIFY_LEVEL}>)
    if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
      set(ZORVIK_FORTIFIED ON)
    endif()
    unset(optimised)
  endif()
endif()
