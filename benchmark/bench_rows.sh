#!/usr/bin/env bash
# The bench against a single run, paced (460,800 baud, 1 ms turnaround): the wall time of a
# whole single run on a named port; of --all over a silent port (a pseudo-terminal whose
# "pinpad" answers nothing, as a PC's built-in port) and one pinpad; and of --all over N
# pinpads at once for each N given. Prints each wall time, its ratio to the single run, and
# pinpadfix-cli's CPU per pinpad. It measures; it asserts nothing.
#
#   benchmark/bench_rows.sh [build-dir] [N...]   (default: build, and 1 8 32 128)
set -uo pipefail
export PINPADFIX_ALLOW_STAND_IN=1
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
shift || true
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1 8 32 128)

# Runs pinpadfix-cli with the given arguments over the simulators started with sim_args
# (one per word of the list "pinpad" or "silent"); prints "wall cpu".
run() {
  local work; work=$(mktemp -d)
  local kinds=$1; shift
  local pids=() waitpids=() ports="" i=0
  for kind in $kinds; do
    i=$((i + 1))
    if [ "$kind" = silent ]; then
      "$build/pinpad-sim" --pace --turnaround 1 --can-reply never --handshake none --path-file "$work/port$i" \
        >/dev/null 2>&1 &
      pids+=($!)
    else
      "$build/pinpad-sim" --pace --turnaround 1 --exit-after-eot --path-file "$work/port$i" >/dev/null 2>&1 &
      pids+=($!); waitpids+=($!)
    fi
  done
  for j in $(seq "$i"); do
    for _ in $(seq 50); do [ -s "$work/port$j" ] && break; sleep 0.1; done
    ports+="${ports:+:}$(cat "$work/port$j")"
  done
  local start end
  start=$(date +%s.%N)
  (
    if [ "$1" = --port ]; then
      XDG_STATE_HOME="$work/state" "$build/pinpadfix-cli" --port "$ports" >/dev/null 2>&1
    else
      XDG_STATE_HOME="$work/state" PINPAD_SYS_CLASS_TTY=/nonexistent PINPAD_PORTS=$ports \
        "$build/pinpadfix-cli" "$@" >/dev/null 2>&1
    fi
    times >"$work/times"
  )
  end=$(date +%s.%N)
  for pid in "${waitpids[@]}"; do wait "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  awk -v s="$start" -v e="$end" 'NR == 2 { split($1, u, "m"); split($2, c, "m"); sub("s", "", u[2]); sub("s", "", c[2]);
      printf "%.3f %.3f\n", e - s, u[1] * 60 + u[2] + c[1] * 60 + c[2] }' "$work/times"
  rm -rf "$work"
}

row() {  # label pinpads wall cpu
  awk -v label="$1" -v n="$2" -v wall="$3" -v cpu="$4" -v one="$single" 'BEGIN {
    printf "%-42s wall %.3f s, %.3f x the single run, pinpadfix-cli CPU %.3f s = %.3f %% of one core per pinpad\n",
           label, wall, wall / one, cpu, 100 * cpu / wall / n }'
}

echo "pinpadfix bench rows on $(uname -srm), $(nproc) cores (targets: silent port within 1.05 x, 128 within 1.01 x, 0.3 % per pinpad)"
read -r single cpu < <(run "pinpad" --port)
row "single run, named port" 1 "$single" "$cpu"
read -r wall cpu < <(run "silent pinpad" --all)
row "--all over a silent port and a pinpad" 1 "$wall" "$cpu"
for n in "${counts[@]}"; do
  kinds=$(for _ in $(seq "$n"); do printf 'pinpad '; done)
  read -r wall cpu < <(run "$kinds" --all)
  row "--all with $n pinpad(s)" "$n" "$wall" "$cpu"
done
