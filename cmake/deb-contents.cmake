# Run by cpack on its staged files before it packs them. A Debian package
# ships its manual page and its changelog compressed, without a time in the
# compressed file, so that the package is the same from build to build; the
# licence is in its copyright file, whole.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(PRANDEL_GZIP gzip REQUIRED)
  file(GLOB_RECURSE prandel_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(file IN LISTS prandel_staged)
    if(file MATCHES "/doc/prandel/LICENSE$")
      file(REMOVE "${file}")
    elseif(file MATCHES "/man/man1/prandel\\.1$" OR file MATCHES "/doc/prandel/changelog$")
      execute_process(COMMAND "${PRANDEL_GZIP}" -9nf "${file}" RESULT_VARIABLE prandel_gzipped)
      if(NOT prandel_gzipped EQUAL 0)
        message(FATAL_ERROR "could not compress ${file}")
      endif()
    endif()
  endforeach()
endif()
