# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staging tree of the Debian
# package, after the install and before the package is made: adds what Debian
# asks of a package beyond the upstream install.
#   - the man page gzipped (gzip -n: no name or time stamp inside, so that the
#     same sources give the same package)
#   - usr/share/doc/zorvik/copyright and changelog.Debian.gz, configured by
#     cmake/Packaging.cmake into CPACK_ZORVIK_DEBIAN_FILES, and the package's
#     lintian overrides (cmake/debian/lintian-overrides)
#   - the nightly setup's files for /etc moved there from usr/etc (the
#     install puts them under the prefix); the package lists them as its
#     conffiles, so that an upgrade keeps the sysop's edits
#   - the binary without its .comment section (the compilers' version strings),
#     as Debian's own strip step leaves it
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/zorvik")

find_program(GZIP gzip REQUIRED)
function(gzip_in_place file)
  execute_process(COMMAND "${GZIP}" -9 -n -f "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(GLOB pages "${root}/share/man/man*/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    gzip_in_place("${page}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_ZORVIK_DEBIAN_FILES}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_ZORVIK_DEBIAN_FILES}/changelog" "${doc}/changelog.Debian")
gzip_in_place("${doc}/changelog.Debian")
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CPACK_ZORVIK_LINTIAN_OVERRIDES}" "${root}/share/lintian/overrides/zorvik")

file(RENAME "${root}/etc" "${CPACK_TEMPORARY_DIRECTORY}/etc")

if(CPACK_ZORVIK_OBJCOPY)
  execute_process(COMMAND "${CPACK_ZORVIK_OBJCOPY}" --remove-section=.comment
                          "${root}/bin/zorvik" COMMAND_ERROR_IS_FATAL ANY)
endif()
