# Included from CMakeLists.txt: what cmake --install (and cpack, under its own
# prefix) puts where. On POSIX the program, its manual page, the licence, the
# changelog, the scheduling examples and, on Linux, the systemd units; on
# Windows the files of the zip.
include(GNUInstallDirs)
# Directories 0755 whatever the umask of the install (cpack's staging
# directories are set in cmake/deb-contents.cmake).
if(NOT DEFINED CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS)
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
if(WIN32)
  # A zip for a Windows sysop: the program, the README, the licence and the
  # scheduling example (cpack -G ZIP in the build directory). The text files
  # go in with CR LF line ends, made here from the sources at configure time.
  install(TARGETS prandel RUNTIME DESTINATION .)
  set(PRANDEL_ZIP_TEXTS)
  foreach(source packaging/windows/README.txt LICENSE packaging/examples/prandel-schtasks.txt)
    get_filename_component(name ${source} NAME)
    file(READ ${CMAKE_SOURCE_DIR}/${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/crlf/${name} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${source})
    list(APPEND PRANDEL_ZIP_TEXTS ${CMAKE_BINARY_DIR}/crlf/${name})
  endforeach()
  install(FILES ${PRANDEL_ZIP_TEXTS} DESTINATION .)
else()
  # Installed as they are: compressing them is the package's business (the
  # Debian package does it, in cmake/deb-contents.cmake).
  install(TARGETS prandel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/prandel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Each distribution puts the licence its own way (Fedora's %license, Arch's
  # /usr/share/licenses/prandel); the Debian-format copyright is the Debian
  # package's alone (cmake/deb-contents.cmake puts it there).
  set(PRANDEL_LICENSE_DIR "${CMAKE_INSTALL_DOCDIR}" CACHE STRING
    "Where LICENSE goes (a relative path is under the install prefix)")
  install(FILES LICENSE DESTINATION ${PRANDEL_LICENSE_DIR})
  install(FILES packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The scheduling examples name the program where the install puts it, at
  # install time: cpack installs under another prefix than cmake --install.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(PRANDEL_INSTALLED_BINDIR "${CMAKE_INSTALL_BINDIR}")
  else()
    set(PRANDEL_INSTALLED_BINDIR "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  endif()
  install(CODE "set(PRANDEL_INSTALLED_BINARY \"${PRANDEL_INSTALLED_BINDIR}/prandel\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/examples/crontab.in\" \"${CMAKE_BINARY_DIR}/installed/crontab\" @ONLY)
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/prandel@.service.in\"
      \"${CMAKE_BINARY_DIR}/installed/prandel@.service\" @ONLY)")
  install(FILES ${CMAKE_BINARY_DIR}/installed/crontab packaging/examples/prandel.conf
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # A template pair for systemd, one instance a board; no instance is enabled.
  # Installed into /usr, they go where systemd itself says (pkg-config's
  # systemdsystemunitdir); under any other prefix, under that prefix: on
  # Debian 12 systemd names /lib/systemd/system whatever the prefix, which a
  # /usr/local install must not write into.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(PRANDEL_SYSTEMD_UNIT_DIR "" CACHE STRING
      "Where the systemd units go (a relative path is under the install prefix; empty: systemd's own directory under /usr, else lib/systemd/system)")
    set(prandel_unit_dir "${PRANDEL_SYSTEMD_UNIT_DIR}")
    if(prandel_unit_dir STREQUAL "" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      find_package(PkgConfig QUIET)
      if(PKG_CONFIG_FOUND)
        pkg_get_variable(prandel_unit_dir systemd systemdsystemunitdir)
      endif()
    endif()
    if(prandel_unit_dir STREQUAL "")
      set(prandel_unit_dir "lib/systemd/system")
    endif()
    install(FILES ${CMAKE_BINARY_DIR}/installed/prandel@.service packaging/systemd/prandel@.timer
      DESTINATION ${prandel_unit_dir})
  endif()
endif()
