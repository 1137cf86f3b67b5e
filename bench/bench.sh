#!/usr/bin/env bash
# Benchmark: a whole correction with pinpadfix-cli against pinpad-sim, paced like a real
# 460,800-baud line with a 1 ms turnaround before each reply, then unpaced. Prints the wall
# time of the load, its ratio to the wire-time floor, and the CPU time pinpadfix-cli used.
# It measures; it asserts nothing.
#
#   bench/bench.sh [build-dir]      (default: build, made with the default preset)
set -euo pipefail
# The simulated pinpad may receive the stand-in package that a build from these sources
# carries.
export PINPADFIX_ALLOW_STAND_IN=1
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -x "$build/pinpadfix-cli" ] || [ ! -x "$build/pinpad-sim" ]; then
  cmake --preset default >/dev/null && cmake --build --preset default >/dev/null
fi

# The floor: 366 data packets of 1,010 bytes, each answered by one ACK byte, at 10 bits a
# byte and 460,800 bit/s, plus the 1 ms turnaround before each ACK.
floor=$(awk 'BEGIN { printf "%.3f", 366 * 1011 * 10 / 460800 + 366 * 0.001 }')

run() {
  local label=$1; shift
  local work; work=$(mktemp -d)
  build_abs=$(cd "$build" && pwd)
  "$build_abs/pinpad-sim" "$@" --exit-after-eot --path-file "$work/port" >"$work/sim.out" 2>&1 &
  local sim=$!
  for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
  # Each output line gets the moment it was printed; the load runs from the
  # "Baixando..." line to "Operação concluida".
  (
    "$build_abs/pinpadfix-cli" --port "$(cat "$work/port")" 2>/dev/null |
      while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$work/lines"
    times >"$work/times"
  )
  wait "$sim" || true
  local start end
  start=$(awk '/Baixando software/ { print $1 }' "$work/lines")
  end=$(awk '/Operação concluida/ { print $1 }' "$work/lines")
  # `times` prints the shell's own times, then its children's: user and system, m:s form.
  local cpu
  cpu=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2]);
               printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$work/times")
  awk -v label="$label" -v start="$start" -v end="$end" -v floor="$floor" -v cpu="$cpu" 'BEGIN {
    wall = end - start
    printf "%-30s load %.3f s", label, wall
    if (floor > 0 && label ~ /paced/ && label !~ /unpaced/) printf ", %.3f x the floor of %.3f s", wall / floor, floor
    printf ", pinpadfix-cli CPU %.3f s for the whole run (%.1f %% of one core over the load)\n", cpu, 100 * cpu / wall
  }'
  grep '^package:' "$work/sim.out"
  rm -rf "$work"
}

echo "pinpadfix benchmark on $(uname -srm), $(nproc) cores"
run "paced 460,800 baud, 1 ms turn" --pace --turnaround 1
run "unpaced (pty speed)"
