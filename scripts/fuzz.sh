#!/usr/bin/env bash
# Fuzzes what reads the pinpad's bytes (frame accumulation, the recogniser, the protocol
# object's pump and response wait) with libFuzzer, under the address and undefined-behaviour
# sanitizers, in a clang build of its own (the "fuzz" preset, build-fuzz/).
#
#   scripts/fuzz.sh [seconds]     run for that long (default 60; CI runs about a minute)
#
# Long run, e.g. overnight on both cores, keeping what it learns in build-fuzz/corpus:
#   scripts/fuzz.sh 0 && build-fuzz/fuzz/pinpad_frame_fuzz -max_total_time=28800 -jobs=2 \
#     -workers=2 -timeout=10 -max_len=4096 -dict=fuzz/pinpad.dict build-fuzz/corpus fuzz/corpus
# (0 seconds only builds.) A crash leaves its input as crash-* in the current directory;
# replay it with build-fuzz/fuzz/pinpad_frame_fuzz crash-<hash>.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."
build=build-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2
if [ "$seconds" -gt 0 ]; then
  mkdir -p "$build/corpus"
  # -timeout: one input that takes this long means a loop.
  "$build/fuzz/pinpad_frame_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -dict=fuzz/pinpad.dict -print_final_stats=1 "$build/corpus" fuzz/corpus
fi
