# Run by `cmake --install` (and by cpack's install into its staging tree):
# installs the nightly setup of examples/ under the prefix, naming the
# installed binary and drive map where this install puts them. examples/
# names those of the Debian package, /usr/bin/zorvik and /etc/default/zorvik,
# so that the package ships them as they are. ZORVIK_EXAMPLES and
# ZORVIK_STAGING are set by the install(CODE) before this script.
#   etc/default/zorvik        the drive map
#   etc/cron.d/zorvik         the cron line, commented out
#   etc/logrotate.d/zorvik    the rotation of the cron line's output file
#   lib/systemd/system/zorvik.service, zorvik.timer
# The package's pre-build step moves usr/etc to /etc (cmake/DebianPackageFiles.cmake).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconf /etc)
else()
  set(sysconf "${prefix}/etc")
endif()

function(zorvik_install_example source directory name)
  file(READ "${ZORVIK_EXAMPLES}/${source}" text)
  string(REPLACE "/etc/default/zorvik" "${sysconf}/default/zorvik" text "${text}")
  string(REPLACE "/usr/bin/zorvik" "${prefix}/bin/zorvik" text "${text}")
  file(MAKE_DIRECTORY "${ZORVIK_STAGING}")
  file(WRITE "${ZORVIK_STAGING}/${name}" "${text}")
  file(INSTALL "${ZORVIK_STAGING}/${name}" DESTINATION "${prefix}/${directory}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

zorvik_install_example(zorvik.default etc/default zorvik)
zorvik_install_example(zorvik.cron etc/cron.d zorvik)
zorvik_install_example(zorvik.logrotate etc/logrotate.d zorvik)
zorvik_install_example(zorvik.service lib/systemd/system zorvik.service)
zorvik_install_example(zorvik.timer lib/systemd/system zorvik.timer)
