#!/usr/bin/env bash
# Benchmark: one whole paced correction through the kernel's ftdi_sio in a QEMU guest
# (scripts/guest.sh, case ftdi-paced) beside the same on a pseudo-terminal of this machine:
# pinpad-sim paces the line at the speed the host set in both, so the difference is what the
# driver, QEMU's emulated adapter and (under TCG) the emulated CPU add. One run each; it
# measures, it asserts nothing.
#
#   benchmark/guest_benchmark.sh   (uses build-ci/, as scripts/guest.sh does)
set -euo pipefail
cd "$(dirname "$0")/.."
export PINPADFIX_ALLOW_STAND_IN=1
build=$PWD/build-ci

echo "== 8. A paced correction through ftdi_sio in a guest, against a host pseudo-terminal"
status=0
scripts/guest.sh ftdi-paced >/tmp/pinpadfix-guest-benchmark.$$ 2>&1 || status=$?
guestRun=build-guest/run/ftdi-paced
if ((status)) || [[ ! -s $guestRun/cli.seconds ]]; then
  echo "the guest's run did not complete:"; cat /tmp/pinpadfix-guest-benchmark.$$
  rm -f /tmp/pinpadfix-guest-benchmark.$$
  exit 1
fi
rm -f /tmp/pinpadfix-guest-benchmark.$$

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/pinpad-sim" --pace --reboot-after-load 200 --path-file "$work/port" >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
start=$(date +%s.%N)
XDG_STATE_HOME=$work/state "$build/pinpadfix-cli" --port "$(cat "$work/port")" --record "$work/record.jsonl" \
  >/dev/null 2>&1 || true
end=$(date +%s.%N)
kill -TERM "$sim"
wait "$sim" || true

loadSeconds() { sed -n 's/.*"segundos":\([0-9.]*\).*/\1/p' "$1" | tail -n 1; }
printf '%-24s whole run %6.2f s, load %6.3f s\n' "ftdi_sio in the guest" "$(cat "$guestRun/cli.seconds")" \
  "$(loadSeconds "$guestRun/record.jsonl")"
printf '%-24s whole run %6.2f s, load %6.3f s\n' "host pseudo-terminal" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
  "$(loadSeconds "$work/record.jsonl")"
echo "the simulator's line, in the guest:"
grep '^line:' "$guestRun/sim.out" | sed 's/^/  /'
echo "the simulator's line, on the host:"
grep '^line:' "$work/sim.out" | sed 's/^/  /'
