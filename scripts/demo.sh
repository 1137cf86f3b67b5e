#!/usr/bin/env bash
# The program's main job, shown end to end: installs what is missing, builds, starts a
# simulated pinpad on a pseudo-terminal, runs a whole correction against it with
# pinpadfix-cli (detection, identification, download mode, the package load) and prints the
# simulator's verdict on what it received.
#
#   scripts/demo.sh            at the real line's pace (460,800 baud, about 9 s of load)
#   scripts/demo.sh --fast     as fast as the pseudo-terminal goes
set -euo pipefail
# A build from these sources carries the stand-in package, which refuses a pinpad unless
# told that this one is simulated.
export PINPADFIX_ALLOW_STAND_IN=1
cd "$(dirname "$0")/.."
pace=(--pace --turnaround 1)
[ "${1:-}" = "--fast" ] && pace=()

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pinpadfix-cli pinpad-sim

work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
build/pinpad-sim "${pace[@]}" --exit-after-eot --expect resources/ZURODUR430A.zip \
  --record "$work/record.json" --path-file "$work/port" >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
echo "== pinpad simulado em $port"
echo "== PINPAD_PORTS=$port build/pinpadfix-cli"
status=0
PINPAD_PORTS="$port" build/pinpadfix-cli || status=$?
echo "== pinpadfix-cli terminou com o código $status"
sim_status=0
wait "$sim" || sim_status=$?
echo "== o que o pinpad simulado recebeu:"
tail -n +2 "$work/sim.out"
[ "$status" -eq 0 ] && [ "$sim_status" -eq 0 ]
