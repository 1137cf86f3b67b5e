#!/usr/bin/env bash
# Benchmark: whole corrections with pinpadfix-cli against pinpad-sim, whose paced line holds
# every byte for its wire time at the speed the host set (19,200 baud for the command phase,
# 460,800 for the load) and waits a 1 ms turnaround before each reply. It measures; it
# asserts nothing. Rows:
#   1. one correction on a named port, three times: the command phase and the load, each
#      against its own floor (the wire time of the bytes the line actually carried, both
#      ways, plus one turnaround per reply, as pinpad-sim counts them), and the whole run
#      against the sum of the two floors and the 100 ms of quiet before the CAN; how late the
#      simulated line's replies ran against its own model (the ruler's error); the host's
#      turns (how long the line stood waiting for pinpadfix-cli's next bytes); its CPU;
#      then what any host pays for its turns on this machine's pseudo-terminals: pty-turns,
#      a host that does nothing but answer, over the same paced line;
#   2. the same unpaced (the pseudo-terminal's speed);
#   3. the paced load behind a modelled USB-serial adapter whose latency timer is 0, 1, 2, 4,
#      8 and 16 ms (the common default);
#   4. the bench: 1, 8, 32 and 128 paced pinpads at once with --all, against one, with
#      pinpadfix-cli's CPU per pinpad;
#   5. the bench over a silent port (a PC's built-in ttyS0 is one) and one pinpad, against
#      the single run of row 1;
#   6. the stop-and-wait peer: XMODEM-1K (lrzsz's sx -k and rx -c) over the same paced line
#      (benchmark/paced_relay.cpp), against its own floor.
#
#   benchmark/benchmark.sh [build-dir] [--quick]   (default: build, made with the default
#                                                   preset; --quick leaves out 32 and 128)
set -euo pipefail
# The simulated pinpad may receive the stand-in package that a build from these sources
# carries.
export PINPADFIX_ALLOW_STAND_IN=1
cd "$(dirname "$0")/.."
build=build
quick=0
for arg in "$@"; do
  if [[ $arg == --quick ]]; then quick=1; else build=$arg; fi
done
if [ ! -x "$build/pinpadfix-cli" ] || [ ! -x "$build/pinpad-sim" ] || [ ! -x "$build/paced-relay" ] ||
   [ ! -x "$build/pty-turns" ]; then
  cmake --preset default >/dev/null && cmake --build --preset default >/dev/null
fi
build=$(cd "$build" && pwd)
command -v sx >/dev/null && [ -x /usr/bin/time ] || scripts/install-packages.sh lrzsz time
# 128 simulators and their pseudo-terminals, and one pinpadfix-cli with 128 ports open.
ulimit -n 4096 2>/dev/null || true

# `times` prints the shell's own times, then its children's: user and system, m:s form.
cpuOf() {
  awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2]);
                 printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$1"
}
waitFor() { for _ in $(seq 100); do [ -s "$1" ] && return; sleep 0.05; done; }

# pinpad-sim's "line:" figures: the command phase's time and floor, the load's, the line's
# error, the load's replies and the host's turns in it.
phaseFigures() {
  awk '/^line:/ {
    for (i = 1; i <= NF; ++i) {
      if ($i == "baud" && $(i - 1) == "19200") { ct = $(i + 1); cf = $(i + 4) }
      if ($i == "baud" && $(i - 1) == "460800") { lt = $(i + 1); lf = $(i + 4); load = 1 }
      if (load && $i == "replies,") replies = $(i - 1)
      if (load && $i == "turns") { turns = $(i + 1); load = 0 }
      if ($i == "late") late = $(i + 2)
      if ($i == "turnaround") pct = $(i + 1)
    }
    gsub(/[(]/, "", pct)
    print ct + 0, cf + 0, lt + 0, lf + 0, late + 0, pct + 0, replies + 0, turns + 0
  }' "$1"
}

single_wall=0
# One correction on a named port. Prints one row; remembers the paced run's wall time.
run() {
  local label=$1; shift
  local work; work=$(mktemp -d)
  "$build/pinpad-sim" "$@" --exit-after-eot --path-file "$work/port" >"$work/sim.out" 2>&1 &
  local sim=$!
  waitFor "$work/port"
  local start end
  start=$(date +%s.%N)
  (
    # The run log (written as on any run, trace included) goes to the benchmark's own folder.
    XDG_STATE_HOME="$work/state" "$build/pinpadfix-cli" --port "$(cat "$work/port")" >"$work/out" 2>/dev/null || true
    times >"$work/times"
  )
  end=$(date +%s.%N)
  wait "$sim" || true
  local cpu; cpu=$(cpuOf "$work/times")
  local ct=0 cf=0 lt=0 lf=0 late=0 pct=0 replies=0 turns=0
  read -r ct cf lt lf late pct replies turns < <(phaseFigures "$work/sim.out") || true
  awk -v label="$label" -v s="$start" -v e="$end" -v cpu="$cpu" -v ct="${ct:-0}" -v cf="${cf:-0}" \
      -v lt="${lt:-0}" -v lf="${lf:-0}" -v late="${late:-0}" -v pct="${pct:-0}" -v replies="${replies:-0}" \
      -v turns="${turns:-0}" 'BEGIN {
    wall = e - s
    printf "%-30s whole run %.3f s", label, wall
    if (lf > 0) {
      sum = cf + lf + 0.1
      printf " = %.4f x %.3f s (floors + 0.1 s quiet)\n", wall / sum, sum
      printf "%-30s   command phase %.3f s = %.3f x its floor %.3f s; load %.3f s = %.4f x its floor %.3f s\n", "", ct, ct / cf, cf, lt, lt / lf, lf
      if (replies > 0) printf "%-30s   the host'"'"'s turns in the load %.3f s, %.0f us a reply (%d)\n", "", turns, 1e6 * turns / replies, replies
      printf "%-30s   the line ran late by %.6f s in all (%.4f %% of its wire time); ", "", late, pct
    } else {
      printf "; "
    }
    printf "pinpadfix-cli CPU %.3f s (%.1f %% of one core)\n", cpu, 100 * cpu / wall
  }'
  grep '^package:' "$work/sim.out" | sed 's/^/                                 /'
  if [[ $label == "paced, 1 ms turnaround" ]]; then single_wall=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'); fi
  rm -rf "$work"
}

echo "pinpadfix benchmark on $(uname -srm), $(nproc) cores"
echo
echo "== 1, 2. One correction on a named port"
# Three times: one run moves by a few tenths of a percent with the machine's own noise.
for _ in 1 2 3; do run "paced, 1 ms turnaround" --pace --turnaround 1; done
for _ in 1 2 3; do "$build/pty-turns"; done
run "unpaced (pty speed)"
echo
echo "== 3. The paced load behind a USB-serial adapter's latency timer"
for latency in 0 1 2 4 8 16; do
  run "adapter latency $latency ms" --pace --turnaround 1 --adapter-latency "$latency" |
    sed -n 2p | sed "s/^ *command phase [^;]*; load/adapter latency $latency ms: load/"
done

one_wall=0
# N paced simulators corrected together by one pinpadfix-cli --all (and, with "silent", one
# more port where nothing answers). Wall time of the whole run (detection, identification,
# switch, load); CPU of pinpadfix-cli alone.
run_all() {
  local count=$1 silent=${2:-}
  local work; work=$(mktemp -d)
  local ports="" pids=()
  if [[ -n $silent ]]; then
    "$build/pinpad-sim" --can-reply never --path-file "$work/silent" >/dev/null 2>&1 &
    local silentPid=$!
    waitFor "$work/silent"
    ports=$(cat "$work/silent")
  fi
  for i in $(seq "$count"); do
    "$build/pinpad-sim" --pace --turnaround 1 --exit-after-eot --path-file "$work/port$i" >"$work/sim$i.out" 2>&1 &
    pids+=($!)
  done
  for i in $(seq "$count"); do
    waitFor "$work/port$i"
    ports+="${ports:+:}$(cat "$work/port$i")"
  done
  local start end
  start=$(date +%s.%N)
  (
    XDG_STATE_HOME="$work/state" PINPAD_SYS_CLASS_TTY=/nonexistent PINPAD_PORTS=$ports \
      "$build/pinpadfix-cli" --all --record "$work/record.jsonl" >"$work/out" 2>/dev/null || true
    times >"$work/times"
  )
  end=$(date +%s.%N)
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  [[ -n $silent ]] && kill "$silentPid" 2>/dev/null && wait "$silentPid" 2>/dev/null || true
  local cpu; cpu=$(cpuOf "$work/times")
  local corrected whole
  corrected=$(grep -c '"resultado":"corrigido"' "$work/record.jsonl" || true)
  whole=$(cat "$work"/sim*.out | grep -c '^package: received whole' || true)
  awk -v n="$count" -v s="$start" -v e="$end" -v cpu="$cpu" -v one="$one_wall" -v single="$single_wall" \
      -v silent="$silent" -v corrected="$corrected" -v whole="$whole" 'BEGIN {
    wall = e - s
    if (silent != "") printf "--all, a silent port and %d pinpad: wall %.3f s = %.3f x the single run", n, wall, wall / single
    else printf "--all with %3d paced pinpad(s): wall %.3f s = %.4f x one pinpad", n, wall, (one > 0 ? wall / one : 1)
    printf "; CPU %.3f s = %.2f %% of one core per pinpad; corrected %d, packages whole %d\n",
           cpu, 100 * cpu / wall / n, corrected, whole
  }'
  if [[ $count == 1 && -z $silent ]]; then one_wall=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'); fi
  rm -rf "$work"
}

echo
echo "== 4. The bench: pinpads at once, against one"
counts="1 8 32 128"
((quick)) && counts="1 8"
for n in $counts; do run_all "$n"; done
echo
echo "== 5. The bench over a silent port"
run_all 1 silent

echo
echo "== 6. The stop-and-wait peer: XMODEM-1K over the same paced line, 1 ms turnaround"
work=$(mktemp -d)
head -c 365537 /dev/urandom >"$work/package"
"$build/paced-relay" 1 >"$work/relay.out" 2>&1 &
relay=$!
for _ in $(seq 100); do (($(wc -l <"$work/relay.out") >= 2)) && break; sleep 0.05; done
sender=$(sed -n 1p "$work/relay.out")
receiver=$(sed -n 2p "$work/relay.out")
stty -F "$sender" raw -echo 460800
stty -F "$receiver" raw -echo 460800
mkdir "$work/in"
sx -k -q "$work/package" <"$sender" >"$sender" 2>/dev/null &
sxPid=$!
(cd "$work/in" && timeout 120 rx -c -q package <"$receiver" >"$receiver" 2>/dev/null) || echo "rx failed"
wait "$sxPid" || true
sleep 0.2
kill "$relay"
wait "$relay" || true
# XMODEM pads the last block: the received file begins with the package.
if cmp -s -n 365537 "$work/package" "$work/in/package"; then received=whole; else received=damaged; fi
awk -v received="$received" '/^relay:/ {
  for (i = 1; i <= NF; ++i) { if ($i == "before;") data = $(i - 5); if ($i == "floor") floor = $(i + 1) }
  printf "XMODEM-1K (lrzsz): %.3f s to the last block'"'"'s ACK = %.4f x its floor %.3f s (package %s)\n", data, data / floor, floor, received
  print "  " $0
}' "$work/relay.out"
rm -rf "$work"

echo
echo "== 7. The report over a chain's share of records (benchmark/report_benchmark.sh)"
benchmark/report_benchmark.sh "$build"
