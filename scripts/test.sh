#!/usr/bin/env bash
# Every test: checks the includes against the folders' layers (scripts/check-layers.sh,
# a second), installs what is missing, then
#   1. builds with warnings as errors and runs the whole suite (unit, virtual-time,
#      pseudo-terminal end-to-end, the Qt window offscreen);
#   2. builds with the address and undefined-behaviour sanitizers and runs the suite again;
#   3. fuzzes every reader of the line and the package check for about a minute;
#   3b. builds with a damaged package (the build must stop) and with another valid one
#      (it must load into pinpad-sim with no stand-in guard);
#   4. cross-compiles the Windows executables and runs their tests under Wine, including a
#      whole correction through a Wine COM port;
#   5. builds and lints the Debian packages, installs them, runs a whole correction with the
#      installed programs, and removes them again (scripts/package-test.sh).
# Set PINPADFIX_SKIP_WINDOWS=1 to leave out step 4 on a machine without room for Wine, and
# PINPADFIX_SKIP_PACKAGES=1 to leave out step 5 on a machine that must not be changed.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
stage() { echo; echo "==== $* ($((SECONDS - start)) s)"; }

stage "Includes against the layers"
scripts/check-layers.sh

stage "Pacotes"
scripts/setup.sh

stage "Build (warnings as errors) and tests"
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci -j2

stage "Sanitizers (address, undefined) and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j2

stage "Fuzzing the pinpad receive path and the package check"
scripts/fuzz.sh 60

stage "A build with another valid package (no stand-in guard) and one with a damaged package"
scripts/real_package.sh

if [ "${PINPADFIX_SKIP_WINDOWS:-0}" != 1 ]; then
  stage "Windows build under Wine"
  PINPAD_SIM="$PWD/build-ci/pinpad-sim" scripts/windows.sh
fi
if [ "${PINPADFIX_SKIP_PACKAGES:-0}" != 1 ]; then
  stage "Debian packages, installed and removed"
  scripts/package-test.sh
fi
stage "All tests passed"
