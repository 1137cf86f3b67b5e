#!/usr/bin/env bash
# Benchmark: a whole correction with pinpadfix-cli against pinpad-sim, paced like a real
# 460,800-baud line with a 1 ms turnaround before each reply, then unpaced. Prints the wall
# time of the load, its ratio to the wire-time floor, and the CPU time pinpadfix-cli used.
# Then the paced load behind a modelled USB-serial adapter whose latency timer is 0 and
# 16 ms (the common default): the cost a user pays when the port is not in low-latency mode.
# Then the bench: 1, 4 and 8 paced simulated pinpads corrected at once with --all; prints
# each run's wall time, its ratio to the run with one pinpad, and pinpadfix-cli's CPU per
# pinpad. It measures; it asserts nothing.
#
#   benchmark/benchmark.sh [build-dir]   (default: build, made with the default preset)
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
    # The run log (written as on any run, trace included) goes to the benchmark's own folder.
    XDG_STATE_HOME="$work/state" "$build_abs/pinpadfix-cli" --port "$(cat "$work/port")" 2>/dev/null |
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
    printf "%-34s load %.3f s", label, wall
    if (floor > 0 && label ~ /paced/ && label !~ /unpaced/) printf ", %.3f x the floor of %.3f s", wall / floor, floor
    printf ", pinpadfix-cli CPU %.3f s for the whole run (%.1f %% of one core over the load)\n", cpu, 100 * cpu / wall
  }'
  grep '^package:' "$work/sim.out"
  rm -rf "$work"
}

echo "pinpadfix benchmark on $(uname -srm), $(nproc) cores"
run "paced 460,800 baud, 1 ms turn" --pace --turnaround 1
run "unpaced (pty speed)"
for latency in 0 16; do
  run "paced, adapter latency $latency ms" --pace --turnaround 1 --adapter-latency "$latency"
done

# N paced simulators corrected together by one pinpadfix-cli --all. Wall time of the whole
# run (detection, identification, switch, load); CPU of pinpadfix-cli alone.
run_all() {
  local count=$1
  local work; work=$(mktemp -d)
  build_abs=$(cd "$build" && pwd)
  local ports="" pids=()
  for i in $(seq "$count"); do
    "$build_abs/pinpad-sim" --pace --turnaround 1 --exit-after-eot --path-file "$work/port$i" >"$work/sim$i.out" 2>&1 &
    pids+=($!)
  done
  for i in $(seq "$count"); do
    for _ in $(seq 50); do [ -s "$work/port$i" ] && break; sleep 0.1; done
    ports+="${ports:+:}$(cat "$work/port$i")"
  done
  local start end
  start=$(date +%s.%N)
  (
    XDG_STATE_HOME="$work/state" PINPAD_SYS_CLASS_TTY=/nonexistent PINPAD_PORTS=$ports \
      "$build_abs/pinpadfix-cli" --all --record "$work/record.jsonl" >"$work/out" 2>/dev/null || true
    times >"$work/times"
  )
  end=$(date +%s.%N)
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  local cpu
  cpu=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2]);
               printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$work/times")
  local corrected whole
  corrected=$(grep -c '"resultado":"corrigido"' "$work/record.jsonl" || true)
  whole=$(cat "$work"/sim*.out | grep -c '^package: received whole' || true)
  awk -v n="$count" -v start="$start" -v end="$end" -v cpu="$cpu" -v one="${one_wall:-0}" \
      -v corrected="$corrected" -v whole="$whole" 'BEGIN {
    wall = end - start
    printf "--all with %d paced pinpad(s): wall %.3f s", n, wall
    if (one > 0) printf ", %.3f x one pinpad", wall / one
    printf ", pinpadfix-cli CPU %.3f s = %.2f %% of one core per pinpad; corrected %d, packages whole %d\n",
           cpu, 100 * cpu / wall / n, corrected, whole
  }'
  if [ "$count" = 1 ]; then one_wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }'); fi
  rm -rf "$work"
}

echo "Bench (targets: 8 pinpads within 1.15 x the wall time of one; at most 3 % of one core per pinpad)"
one_wall=0
for n in 1 4 8; do run_all "$n"; done

# The report over a chain's share of records (benchmark/report_benchmark.sh).
benchmark/report_benchmark.sh "$build"
