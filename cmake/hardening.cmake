# Hardening of an optimised POSIX build, as Debian builds its packages:
# position-independent, stack protector, fortified calls, a read-only
# relocation table bound at start-up. Each is added only where the build's
# own flags (a distribution's, say) choose nothing of the kind, so that theirs
# win: a _FORTIFY_SOURCE=3 is never lowered, nor a macro redefined.
string(TOUPPER "${CMAKE_BUILD_TYPE}" prandel_config)
set(prandel_compile_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${prandel_config}} ")
set(prandel_link_flags " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${prandel_config}} ")

if(NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE AND NOT prandel_compile_flags MATCHES " -f(no-)?(pie|PIE)[ =]" AND
   NOT prandel_link_flags MATCHES " -(no-)?pie ")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()

if(NOT prandel_compile_flags MATCHES "-f(no-)?stack-protector")
  add_compile_options(-fstack-protector-strong)
endif()

# Some compilers define _FORTIFY_SOURCE themselves when they optimise.
function(prandel_compiler_fortifies result)
  set(CMAKE_CXX_FLAGS "")  # the compiler's own, not the build's
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_QUIET ON)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#ifndef _FORTIFY_SOURCE\n#error none\n#endif\nint main() { return 0; }\n"
    PRANDEL_COMPILER_FORTIFIES)
  set(${result} ${PRANDEL_COMPILER_FORTIFIES} PARENT_SCOPE)
endfunction()
if(NOT prandel_compile_flags MATCHES "_FORTIFY_SOURCE")
  prandel_compiler_fortifies(prandel_fortified)
  if(NOT prandel_fortified)
    add_compile_options(-D_FORTIFY_SOURCE=2)
  endif()
endif()

if(NOT prandel_link_flags MATCHES "-z[, ]?(no)?relro")
  add_link_options(-Wl,-z,relro)
endif()
if(NOT prandel_link_flags MATCHES "-z[, ]?(now|lazy)")
  add_link_options(-Wl,-z,now)
endif()
