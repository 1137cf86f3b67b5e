#!/usr/bin/env bash
# Runs the end-to-end loads (pinpadfix-cli against pinpad-sim on a pseudo-terminal) 25 times,
# two at a time, so that a race between the program and the simulator that shows once in a
# few dozen runs shows here rather than now and then in CI. Prints how many runs failed.
#
#   tests/e2e_stress.sh UNIT_TESTS [runs] [parallel] [all]
#
# CI runs the quick loads; "all" runs every end-to-end test of pinpadfix-cli against
# pinpad-sim (the bench, --watch, the signals and the resume included), which takes some
# minutes: the check before a release.
set -uo pipefail
unit_tests="$1"
runs="${2:-25}"
parallel="${3:-2}"
# The identity cases are parameterised, so their names begin with the instance's prefix;
# the one that waits out the 10 s response limit is left to the full run.
filter='CliDownload.DetectsTheSimulatorAndLoadsThePackageByteForByte:CliDownload.PackageFromAFileIsLoadedInsteadOfTheEmbeddedOne:*/CliIdentify.*:-*/CliIdentify.*/falls_silent_after_detection'
[ "${4:-}" = all ] && filter='Cli*:*/Cli*'
log="$(mktemp -d)"
trap 'rm -rf "$log"' EXIT
seq 1 "$runs" | xargs -P "$parallel" -I{} sh -c \
  '"$0" --gtest_filter="$1" >"$2/run-{}.log" 2>&1 || echo {} >>"$2/failed"' \
  "$unit_tests" "$filter" "$log"
failed=0
[ -f "$log/failed" ] && failed=$(wc -l <"$log/failed")
echo "e2e stress: $failed of $runs runs failed ($parallel at a time)"
if [ "$failed" -gt 0 ]; then
  for n in $(cat "$log/failed"); do
    echo "---- run $n"
    grep -E "Failure|FAILED|Which is|Expected" -A3 "$log/run-$n.log" | head -40
  done
  exit 1
fi
