#!/bin/sh
# A transcript of the suite for a change that is to say and call nothing
# new: every console text of its nights, the calls its strace tests see, and
# the list of its tests, sorted by test. Compare two with diff.
#   tests/transcript.sh BUILD_DIRECTORY OUTPUT
set -eu
build=$1
out=$2
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT
PRANDEL_TRANSCRIPT=$raw ctest --test-dir "$build" -j "${JOBS:-2}" >/dev/null || echo "transcript.sh: tests failed" >&2
{
  # Every test of every test program, as Suite.Name, sorted: which program
  # holds a test, and in which order it was linked, does not matter.
  for program in "$build"/tests/*_tests; do
    "$program" --gtest_list_tests
  done | awk '/^[^ ]/{suite=$1} /^  /{print suite $1}' | LC_ALL=C sort
  # Two nights started together race by design: which one stops differs;
  # the systemd unit's night runs at the real second.
  awk '/^== /{name=$2} {printf "%s\t%08d\t%s\n", name, NR, $0}' "$raw" |
    grep -av -e '^NightSafety\.TwoNightsStartedTogether' -e '^RealSystemCalls\.TheSystemdUnitRunsANight' |
    LC_ALL=C sort -s -t '	' -k1,1 | cut -f3- |
    # A night whose clock library a failed call kept from loading draws at
    # the real second.
    sed -E "s@$(date +%m/%d/%y) [0-9:]{8} (User # [0-9]+|No winner today. Lucky # was [0-9]+)@TODAY'S NIGHT@"
} >"$out"
