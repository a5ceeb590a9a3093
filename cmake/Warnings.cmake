# Compiler warnings. Every target gets -Wall -Wextra -Wpedantic; the program's
# own code (zorvik_strict_warnings) gets shadowing and conversion warnings too:
#   -Wshadow     Clang's: a local or a member function's parameter that hides
#                another local or a member. GCC's -Wshadow also flags the
#                constructor parameter named after the member it initialises,
#                an idiom the code uses, so GCC gets -Wshadow=local (a local
#                that hides a local or a parameter); CI builds with both.
#   -Wconversion as GCC has it for C++, without sign conversions (Clang's
#                includes -Wsign-conversion, which flags every int used as an
#                index or a size and would only add casts).
# The tests keep the base set: GoogleTest's INSTANTIATE_TEST_SUITE_P names its
# own parameter `info`, the name its documentation gives the name generator's
# parameter, so shadowing warnings would flag the documented idiom there.
#
# ZORVIK_WERROR turns every warning into an error; CI builds with it, once with
# GCC and once with Clang.
option(ZORVIK_WERROR "Treat compiler warnings as errors" OFF)

if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  add_compile_options(-Wall -Wextra -Wpedantic)
  if(ZORVIK_WERROR)
    add_compile_options(-Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(ZORVIK_STRICT_WARNINGS -Wshadow -Wconversion -Wno-sign-conversion)
  else()
    set(ZORVIK_STRICT_WARNINGS -Wshadow=local -Wconversion)
  endif()
endif()

# The stricter set for the program's own targets.
function(zorvik_strict_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${ZORVIK_STRICT_WARNINGS})
  endforeach()
endfunction()
