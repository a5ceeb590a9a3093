# Compiler warnings. Every target gets -Wall -Wextra -Wpedantic; the program's
# own code (zorvik_strict_warnings) gets -Wshadow and -Wconversion as well.
#
# -Wconversion is meant as GCC has it for C++, without sign conversions
# (Clang's -Wconversion includes -Wsign-conversion, which flags every int used
# as an index or a size and would only add casts). The tests keep the base set:
# GoogleTest's INSTANTIATE_TEST_SUITE_P names its own parameter `info`, the name
# its documentation gives the name generator's parameter, so -Wshadow would flag
# the documented idiom there.
#
# ZORVIK_WERROR turns every warning into an error; CI builds with it, once with
# GCC and once with Clang.
option(ZORVIK_WERROR "Treat compiler warnings as errors" OFF)

if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  add_compile_options(-Wall -Wextra -Wpedantic)
  if(ZORVIK_WERROR)
    add_compile_options(-Werror)
  endif()
  set(ZORVIK_STRICT_WARNINGS -Wshadow -Wconversion)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND ZORVIK_STRICT_WARNINGS -Wno-sign-conversion)
  endif()
endif()

# The stricter set for the program's own targets.
function(zorvik_strict_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${ZORVIK_STRICT_WARNINGS})
  endforeach()
endfunction()
