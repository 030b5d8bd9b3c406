# Run by cpack on the Debian package it made. cpack gives each member of the
# package's ar archive (debian-binary, control.tar.gz, data.tar.gz) the mode
# its file had, and so the umask cpack ran under: a package made at 077 would
# differ from one made at 022. Each member's mode becomes 100644, as dpkg-deb
# writes it, in place in the member's header.
foreach(prandel_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT prandel_package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${prandel_package}" prandel_size)
  file(READ "${prandel_package}" prandel_magic LIMIT 8)
  if(NOT prandel_magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${prandel_package} is not an ar archive")
  endif()
  # Each member: a header of 60 characters (its mode at 40, 8 wide; its size
  # at 48, 10 wide), then its bytes, padded to an even length.
  set(prandel_member 8)
  while(prandel_member LESS prandel_size)
    file(READ "${prandel_package}" prandel_header OFFSET ${prandel_member} LIMIT 60)
    string(SUBSTRING "${prandel_header}" 48 10 prandel_member_size)
    string(STRIP "${prandel_member_size}" prandel_member_size)
    if(NOT prandel_member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${prandel_package}: no member size at byte ${prandel_member}")
    endif()
    math(EXPR prandel_mode_at "${prandel_member} + 40")
    execute_process(
      COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
              sh "${prandel_package}" "${prandel_mode_at}"
      RESULT_VARIABLE prandel_written)
    if(NOT prandel_written EQUAL 0)
      message(FATAL_ERROR "${prandel_package}: could not set the mode of the member at byte ${prandel_member}")
    endif()
    math(EXPR prandel_member "${prandel_member} + 60 + ${prandel_member_size} + ${prandel_member_size} % 2")
  endwhile()
endforeach()
