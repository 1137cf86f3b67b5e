#!/usr/bin/env bash
# Benchmark under Wine: a whole correction by pinpadfix-cli.exe against pinpad-sim paced like
# a real 460,800-baud line with a 1 ms turnaround, through the Wine COM port that
# scripts/windows.sh maps (COM9). Prints the wall time of the run and the CPU time the Wine
# processes of pinpadfix-cli.exe used. It measures; it asserts nothing.
#
#   benchmark/wine_benchmark.sh [windows-build-dir] [pinpad-sim]
#   (defaults: build-windows, build-ci/pinpad-sim; run scripts/windows.sh once before)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-windows}" && pwd)
sim=${2:-$PWD/build-ci/pinpad-sim}
export WINEPREFIX=$build/wine WINEDEBUG=-all
[[ $build == *i686* ]] && export WINEARCH=win32
# The loader of the build's architecture by name, as scripts/windows.sh left it.
[[ -d $build/wine-bin ]] && export PATH=$build/wine-bin:$PATH
link=$build/tests/win32/wine-e2e/pinpad
mkdir -p "$(dirname "$link")"
wineserver -p >/dev/null 2>&1 </dev/null || true  # already running: fine
wine wineboot >/dev/null 2>&1 </dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT
rm -f "$link"
"$sim" --link "$link" --pace --turnaround 1 --exit-after-eot >"$work/sim.out" 2>&1 &
simPid=$!
for _ in $(seq 50); do [[ -e $link ]] && break; sleep 0.1; done
start=$(date +%s.%N)
(
  wine "$build/pinpadfix-cli.exe" --port COM9 >"$work/cli.out" 2>&1 </dev/null || true
  times >"$work/times"
)
end=$(date +%s.%N)
wait "$simPid" || true
cpu=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2]);
             printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$work/times")
awk -v start="$start" -v end="$end" -v cpu="$cpu" -v exe="$build/pinpadfix-cli.exe" 'BEGIN {
  printf "%s paced 460,800 baud, 1 ms turn: whole run %.3f s, CPU %.3f s (%.1f %% of one core)\n",
         exe, end - start, cpu, 100 * cpu / (end - start) }'
grep -h "Operação concluida\|package:" "$work/cli.out" "$work/sim.out" || cat "$work/cli.out"
