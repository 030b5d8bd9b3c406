# Run by cpack on its staged files before it packs them. A Debian package
# ships its manual page and its changelog compressed, without a time in the
# compressed file, so that the package is the same from build to build; the
# licence is in its copyright file, whole, which only the Debian package has.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The package's directories are 0755 whatever the umask cpack runs
  # under: the staging directories are made with it, and packed as they are.
  file(GLOB_RECURSE prandel_staged_all LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(entry IN LISTS prandel_staged_all)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  function(prandel_staged_path result directory)
    if(IS_ABSOLUTE "${directory}")
      set(${result} "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${directory}" PARENT_SCOPE)
    else()
      set(${result} "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${directory}" PARENT_SCOPE)
    endif()
  endfunction()
  prandel_staged_path(prandel_license_dir "${CPACK_PRANDEL_LICENSE_DIR}")
  file(REMOVE "${prandel_license_dir}/LICENSE")
  # and the directories that held nothing else
  set(prandel_dir "${prandel_license_dir}")
  while(IS_DIRECTORY "${prandel_dir}" AND NOT prandel_dir STREQUAL CPACK_TEMPORARY_INSTALL_DIRECTORY)
    file(GLOB prandel_left "${prandel_dir}/*")
    if(prandel_left)
      break()
    endif()
    file(REMOVE_RECURSE "${prandel_dir}")
    get_filename_component(prandel_dir "${prandel_dir}" DIRECTORY)
  endwhile()
  prandel_staged_path(prandel_doc_dir "${CPACK_PRANDEL_DOCDIR}")
  file(COPY "${CPACK_PRANDEL_COPYRIGHT}" DESTINATION "${prandel_doc_dir}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  find_program(PRANDEL_GZIP gzip REQUIRED)
  file(GLOB_RECURSE prandel_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(file IN LISTS prandel_staged)
    if(file MATCHES "/man/man1/prandel\\.1$" OR file MATCHES "/doc/prandel/changelog$")
      execute_process(COMMAND "${PRANDEL_GZIP}" -9nf "${file}" RESULT_VARIABLE prandel_gzipped)
      if(NOT prandel_gzipped EQUAL 0)
        message(FATAL_ERROR "could not compress ${file}")
      endif()
    endif()
  endforeach()
endif()
