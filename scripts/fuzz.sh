#!/usr/bin/env bash
# Fuzzes what reads bytes from outside with libFuzzer, under the address and
# undefined-behaviour sanitizers, in a clang build of its own (the "fuzz" preset, build-fuzz/):
#   pinpad_frame_fuzz   the pinpad's bytes (frame accumulation, the recogniser, the protocol
#                       object's pump and response wait)
#   package_check_fuzz  a package file (the ZIP directory walk, local headers, inflating)
#
#   scripts/fuzz.sh [seconds]     run for that long in all, split between the targets
#                                 (default 60; CI runs about a minute)
#
# Long run, e.g. overnight on both cores, keeping what it learns in build-fuzz/corpus:
#   scripts/fuzz.sh 0 && build-fuzz/fuzz/pinpad_frame_fuzz -max_total_time=28800 -jobs=2 \
#     -workers=2 -timeout=10 -max_len=4096 -dict=fuzz/pinpad.dict build-fuzz/corpus fuzz/corpus
# (0 seconds only builds; the package target likewise with fuzz/package.dict,
# build-fuzz/package_corpus and fuzz/package_corpus.) A crash leaves its input as crash-*
# in the current directory; replay it with build-fuzz/fuzz/<target> crash-<hash>.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."
build=build-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2
if [ "$seconds" -gt 0 ]; then
  half=$(( (seconds + 1) / 2 ))
  mkdir -p "$build/corpus" "$build/package_corpus"
  # -timeout: one input that takes this long means a loop.
  "$build/fuzz/pinpad_frame_fuzz" -max_total_time="$half" -timeout=10 -max_len=4096 \
    -dict=fuzz/pinpad.dict -print_final_stats=1 "$build/corpus" fuzz/corpus
  # Inputs up to 64 KiB: room for several entries with deflated data and a long comment.
  "$build/fuzz/package_check_fuzz" -max_total_time="$half" -timeout=10 -max_len=65536 \
    -dict=fuzz/package.dict -print_final_stats=1 "$build/package_corpus" fuzz/package_corpus
fi
