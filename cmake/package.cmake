# Included from CMakeLists.txt after cmake/install.cmake: cpack in the build
# directory makes the Debian package (the binary, its manual page, copyright,
# changelog and examples), or on Windows the zip, of what the install puts
# where. docs/packaging.md says what a packager can count on.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "prandel-${PROJECT_VERSION}-windows-x86_64")
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME prandel)
set(CPACK_PACKAGE_VENDOR "prandel maintainers")
set(CPACK_PACKAGE_CONTACT "prandel maintainers <maintainers@prandel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "nightly prize draw among the users of a BBS")
set(CPACK_PACKAGE_DESCRIPTION "prandel holds a nightly prize draw among the users of a bulletin-board\nsystem: it takes the prize security level back from last night's winner,\ndraws a new winner from USERS.BBS and logs the draw in veskaro.log.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(NOT WIN32)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(PRANDEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PRANDEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends as the binary needs it
elseif(NOT WIN32)
  message(STATUS "dpkg-shlibdeps not found (Debian: dpkg-dev): the package's Depends is written by hand")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()
if(NOT WIN32)
  # The same package from the same source, wherever and whenever it is built:
  # the files' times are the changelog's, the manual page and the changelog
  # are compressed without a time.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-project.cmake)
  set(CPACK_PRANDEL_CHANGELOG ${CMAKE_SOURCE_DIR}/packaging/changelog)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb-contents.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb-modes.cmake)
  set(CPACK_PRANDEL_COPYRIGHT ${CMAKE_SOURCE_DIR}/packaging/copyright)
  set(CPACK_PRANDEL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_PRANDEL_LICENSE_DIR ${PRANDEL_LICENSE_DIR})
endif()
include(CPack)
