# The test command's answer when GoogleTest was not there at configure time.
message(FATAL_ERROR "The tests were not built: GoogleTest is missing. "
  "On Debian: apt-get install libgtest-dev, then configure again (cmake -S . -B build).")
