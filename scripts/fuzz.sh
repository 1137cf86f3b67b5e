#!/usr/bin/env bash
# Fuzzes what reads bytes from outside with libFuzzer, under the address and
# undefined-behaviour sanitizers, in a clang build of its own (the "fuzz" preset, build-fuzz/):
#   pinpad_frame_fuzz   the pinpad's bytes (frame accumulation, the recogniser, the protocol
#                       object's pump and response wait, also on a line that never stops)
#   line_reads_fuzz     the other readers of the line: the download side's reads, ACK wait
#                       and handshake, the cancel sequence, detection's EOT wait, the
#                       identification and its display texts
#   package_check_fuzz  a package file (the ZIP directory walk, local headers, inflating)
#   report_line_fuzz    a line --report reads: a record line, or a log collector's line
#                       (rsyslog's templates, journalctl's JSON) with our @cee: entry
#
#   scripts/fuzz.sh [seconds]     run for that long in all, split between the targets
#                                 (default 60; CI runs about a minute)
#
# Long run, e.g. overnight on both cores, keeping what it learns in build-fuzz/corpus:
#   scripts/fuzz.sh 0 && build-fuzz/fuzz/pinpad_frame_fuzz -max_total_time=28800 -jobs=2 \
#     -workers=2 -timeout=10 -max_len=4096 -dict=fuzz/pinpad.dict \
#     -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus fuzz/corpus
# (0 seconds only builds; the package target likewise with fuzz/package.dict,
# build-fuzz/package_corpus and fuzz/package_corpus, the line target with fuzz/pinpad.dict,
# build-fuzz/line_reads_corpus and fuzz/line_reads_corpus.) A crash leaves its input as
# build-fuzz/artifacts/crash-<hash> (a slow input as slow-unit-<hash>, a hang as timeout-<hash>),
# never in the source tree; replay it with build-fuzz/fuzz/<target> build-fuzz/artifacts/crash-<hash>.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."
build=build-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
if [ "$seconds" -gt 0 ]; then
  half=$(( (seconds + 3) / 4 ))
  mkdir -p "$build/corpus" "$build/package_corpus" "$build/line_reads_corpus" "$build/report_line_corpus" \
    "$build/artifacts"
  # -timeout: one input that takes this long means a loop.
  "$build/fuzz/pinpad_frame_fuzz" -max_total_time="$half" -timeout=10 -artifact_prefix="$build/artifacts/" -max_len=4096 \
    -dict=fuzz/pinpad.dict -print_final_stats=1 "$build/corpus" fuzz/corpus
  # Inputs up to 64 KiB: room for several entries with deflated data and a long comment.
  "$build/fuzz/package_check_fuzz" -max_total_time="$half" -timeout=10 -artifact_prefix="$build/artifacts/" -max_len=65536 \
    -dict=fuzz/package.dict -print_final_stats=1 "$build/package_corpus" fuzz/package_corpus
  "$build/fuzz/line_reads_fuzz" -max_total_time="$half" -timeout=10 -artifact_prefix="$build/artifacts/" -max_len=4096 \
    -dict=fuzz/pinpad.dict -print_final_stats=1 "$build/line_reads_corpus" fuzz/line_reads_corpus
  "$build/fuzz/report_line_fuzz" -max_total_time="$half" -timeout=10 -artifact_prefix="$build/artifacts/" \
    -max_len=8192 -dict=fuzz/report.dict -print_final_stats=1 "$build/report_line_corpus" fuzz/report_line_corpus
fi
