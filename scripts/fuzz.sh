#!/usr/bin/env bash
# Fuzzes everything that reads the pinpad's bytes with libFuzzer, under the address and
# undefined-behaviour sanitizers, in a clang build of its own (build-fuzz):
#   pinpad_frame_fuzz  frame accumulation, the recogniser, the protocol object's pump and
#                      response wait (also on a line that never stops sending);
#   line_reads_fuzz    the download side's reads, acknowledgement wait and handshake, the
#                      cancel sequence, detection's EOT wait, the identification and the
#                      display texts.
# Each target runs for its share of the time.
#
#   scripts/fuzz.sh [seconds]     run for that long in all (default 60; CI runs about a minute)
#
# Long run, e.g. overnight on both cores, keeping what it learns in build-fuzz/corpus-<target>:
#   scripts/fuzz.sh 0 && for t in pinpad_frame_fuzz line_reads_fuzz; do
#     build-fuzz/fuzz/$t -max_total_time=14400 -jobs=2 -workers=2 -timeout=10 -max_len=4096 \
#       -dict=fuzz/pinpad.dict build-fuzz/corpus-$t fuzz/corpus/$t; done
# (0 seconds only builds.) A crash leaves its input as crash-* in the current directory;
# replay it with build-fuzz/fuzz/<target> crash-<hash>.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."
build=build-fuzz
targets=(pinpad_frame_fuzz line_reads_fuzz)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DPINPADFIX_FUZZ=ON -DPINPADFIX_BUILD_TESTS=OFF -DPINPADFIX_BUILD_QT=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j2
if [ "$seconds" -gt 0 ]; then
  share=$(( (seconds + ${#targets[@]} - 1) / ${#targets[@]} ))
  for target in "${targets[@]}"; do
    mkdir -p "$build/corpus-$target"
    # -timeout: one input that takes this long means a loop.
    "$build/fuzz/$target" -max_total_time="$share" -timeout=10 -max_len=4096 \
      -dict=fuzz/pinpad.dict -print_final_stats=1 "$build/corpus-$target" "fuzz/corpus/$target"
  done
fi
