# The test command's answer in a build directory configured with
# -DPRANDEL_TESTS=OFF (a cross build is configured so by default).
message(FATAL_ERROR "The tests were not built: they were turned off with -DPRANDEL_TESTS=OFF. "
  "Configure again with -DPRANDEL_TESTS=ON (cmake -S . -B build -DPRANDEL_TESTS=ON), or in a new build directory.")
