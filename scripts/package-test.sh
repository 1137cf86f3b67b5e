#!/usr/bin/env bash
# The Debian packages, tested installed (as root, on a machine that may be changed):
# builds and checks them (scripts/package.sh), installs both with apt-get, then, from the
# PATH, runs a whole correction by pinpadfix-cli against the installed pinpad-sim, starts the
# window offscreen, reads the manual page, checks what udev makes of the installed rule for
# made-up USB serial ports (packaging/test-udev-rule.sh), and finally purges both packages and
# checks that nothing of theirs is left.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/package.sh
# man-db: the man command (udevadm comes with setup.sh).
scripts/install-packages.sh man-db

debs=("$root"/build-package/packages/pinpadfix_*.deb "$root"/build-package/packages/pinpadfix-sim_*.deb)
work=$(mktemp -d)
sim=
cleanup() {
  if [[ -n $sim ]]; then kill "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FALHOU: $*" >&2; exit 1; }

# A run that failed half-way may have left them installed: start from a machine without them.
for package in pinpadfix pinpadfix-sim; do
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q .; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null
  fi
done

# What the packages ship, and which of those paths and of their directories' entries were
# there before, to tell afterwards what the packages left behind.
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed -e 's#^\./#/#' -e 's#/$##' | grep -v '^$' | sort -u >"$work/shipped"
while read -r path; do if [[ -d $path ]]; then find "$path" -maxdepth 1; fi; done <"$work/shipped" |
  sort -u >"$work/before"

echo "== apt-get install ${debs[*]##*/}"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null

echo "== programs on the PATH"
for program in pinpadfix pinpadfix-cli pinpad-sim; do
  [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not /usr/bin/$program"
done

echo "== a whole correction by the installed pinpadfix-cli against the installed pinpad-sim"
# The package the build embedded is the one the simulated pinpad must receive.
expected=$(sed -n 's/^PINPAD_PACKAGE:FILEPATH=//p' build-package/CMakeCache.txt)
pinpad-sim --exit-after-eot --expect "$expected" --path-file "$work/port" >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
[[ -s $work/port ]] || fail "pinpad-sim did not start: $(cat "$work/sim.out")"
status=0
# Its run log goes to a state folder of the test's own, not to the home of whoever runs it.
(cd "$work" && XDG_STATE_HOME=$work/state PINPAD_PORTS=$(cat port) PINPADFIX_ALLOW_STAND_IN=1 timeout 120 \
  pinpadfix-cli) >"$work/cli.out" 2>&1 || status=$?
simStatus=0
wait "$sim" || simStatus=$?
sim=
tail -n 3 "$work/cli.out"
tail -n +2 "$work/sim.out"
[[ $status -eq 0 ]] || fail "pinpadfix-cli exited with $status"
[[ $simStatus -eq 0 ]] || fail "pinpad-sim did not receive the package byte for byte ($simStatus)"
runLogs=("$work"/state/pinpadfix/runs/pinpadfix-*.txt)
[[ ${#runLogs[@]} -eq 1 && -f ${runLogs[0]} ]] || fail "the correction left no run log in $work/state/pinpadfix/runs"
grep -q "^Resultado: corrigido" "${runLogs[0]}" || fail "the run log does not say the pinpad was corrected"

echo "== the installed window starts (offscreen) and keeps running"
status=0
QT_QPA_PLATFORM=offscreen timeout 3 pinpadfix >"$work/window.out" 2>&1 || status=$?
[[ $status -eq 124 ]] || fail "pinpadfix ended with $status: $(cat "$work/window.out")"

echo "== man pinpadfix-cli"
[[ $(man -w pinpadfix-cli) == /usr/share/man/man1/pinpadfix-cli.1.gz ]] ||
  fail "man finds no installed pinpadfix-cli(1)"
MANWIDTH=80 man -P cat pinpadfix-cli 2>/dev/null >"$work/man.txt"
for text in --port --trace PINPAD_PORTS; do
  grep -q -- "$text" "$work/man.txt" || fail "pinpadfix-cli(1) does not mention $text"
done
man -w pinpad-sim pinpadfix >/dev/null || fail "pinpad-sim(1) or pinpadfix(1) missing"

echo "== udev and the installed rule"
[[ -f /usr/lib/udev/rules.d/60-pinpadfix.rules ]] || fail "the udev rule is not installed"
status=0
packaging/test-udev-rule.sh || status=$?
# 77: this machine cannot run the check (no root, no udevadm, mounts that cannot be made
# private, as in a chroot whose / is no mount point); the script has said why.
if [[ $status -eq 77 ]]; then
  echo "SKIP: the udev rule on made-up ports (packaging/test-udev-rule.sh cannot run here)"
elif [[ $status -ne 0 ]]; then
  fail "udev does not set the USB serial ports up as expected"
fi

echo "== apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq pinpadfix pinpadfix-sim >/dev/null
for package in pinpadfix pinpadfix-sim; do
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q .; then
    fail "dpkg still knows $package"
  fi
done
while read -r path; do if [[ -d $path ]]; then find "$path" -maxdepth 1; fi; done <"$work/shipped" |
  sort -u >"$work/after"
if ! diff "$work/before" "$work/after"; then fail "the packages left the paths above behind"; fi
echo "== installed, used and removed without leaving anything behind"
