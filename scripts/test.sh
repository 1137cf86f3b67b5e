#!/usr/bin/env bash
# Every test: checks the includes against the folders' layers (scripts/check-layers.sh,
# a second), installs what is missing, then
#   1. builds with warnings as errors and runs the whole suite (unit, virtual-time,
#      pseudo-terminal end-to-end, the Qt window offscreen, the system-log entries through
#      two real rsyslogd, the report page in headless Chromium, and the end-to-end stress
#      loop);
#   2. builds with the address and undefined-behaviour sanitizers and runs the unit and
#      end-to-end tests again (not the stress loop);
#   3. fuzzes every reader of the line and the package check for about a minute;
#   3b. builds with a damaged package (the build must stop) and with another valid one
#      (it must load into pinpad-sim with no stand-in guard);
#   4. cross-compiles the Windows executables and runs their tests under Wine, including a
#      whole correction through a Wine COM port and the MSI installed and uninstalled;
#   5. builds and lints the Debian packages, installs them, runs a whole correction with the
#      installed programs, and removes them again (scripts/package-test.sh);
#   6. runs the programs through the kernel's own serial drivers (ftdi_sio, 8250, cdc_acm),
#      the package under systemd-udevd and pinpadfix-cli.exe under Wine, each case in a
#      throw-away QEMU guest (scripts/guest.sh; uses what steps 4 and 5 built).
# Steps 4 and 5 build what ships a second time from another folder and compare the bytes
# (scripts/check-reproducible.sh), and write its SHA256SUMS.
# Set PINPADFIX_SKIP_WINDOWS=1 to leave out step 4 on a machine without room for Wine, and
# PINPADFIX_SKIP_PACKAGES=1 to leave out step 5 on a machine that must not be changed, and
# PINPADFIX_SKIP_GUEST=1 to leave out step 6 (it installs QEMU).
#
# Every build goes through ccache (CMakePresets.json): a second run, or a run from a fresh
# clone on a machine whose cache is warm, compiles little. Each stage's time is printed at
# the end, and ctest prints each test's and each label's (unit, e2e, stress).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
stageName=
stageStart=$SECONDS
stageTimes=()
endStage() {
  if [[ -n $stageName ]]; then
    stageTimes+=("$(printf '%6d s  %s' $((SECONDS - stageStart)) "$stageName")")
  fi
  stageName=
}
stage() {
  endStage
  echo; echo "==== $* ($((SECONDS - start)) s)"
  stageName=$*
  stageStart=$SECONDS
}
summary() {
  local status=$?
  endStage
  echo; echo "==== Time per stage"
  if ((${#stageTimes[@]})); then printf '%s\n' "${stageTimes[@]}"; fi
  printf '%6d s  in all\n' $((SECONDS - start))
  if command -v ccache >/dev/null; then
    read -r hits misses < <(cacheCounts)
    echo "ccache: $((hits - hits0)) compilations from the cache, $((misses - misses0)) compiled"
  fi
  return $status
}
cacheCounts() {
  ccache --print-stats 2>/dev/null | awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses = $2 } END { print hits + 0, misses + 0 }'
}
hits0=0 misses0=0
if command -v ccache >/dev/null; then read -r hits0 misses0 < <(cacheCounts); fi
trap summary EXIT

stage "Includes against the layers"
scripts/check-layers.sh

stage "Pacotes"
scripts/setup.sh
# What the suite's collector and browser tests run (tests/collector_rsyslog.sh,
# tests/report_page_browser.sh): two rsyslogd and headless Chromium.
scripts/install-packages.sh rsyslog chromium

# -j4 on two cores: the end-to-end tests mostly wait (on the line's limits, on paced
# simulators), and ctest starts them first (their COST); the stress loop runs alone, once.
stage "Build (warnings as errors) and tests"
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci -j4

# Unit and end-to-end tests again under the sanitizers; the stress loop stays with the run
# above (the asan test preset leaves it out).
stage "Sanitizers (address, undefined) and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j4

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
if [ "${PINPADFIX_SKIP_GUEST:-0}" != 1 ]; then
  stage "Real serial drivers in a QEMU guest"
  scripts/guest.sh
fi
stage "All tests passed"
