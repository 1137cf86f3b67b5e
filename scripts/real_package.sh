#!/usr/bin/env bash
# The path of a build with the real package, shown with a second valid archive made here
# (deflated entries, another size, none of the stand-in's marks):
#   1. a PINPAD_PACKAGE that fails the package check stops the build with the reason;
#   2. a valid one builds, says it is no demonstration and loads into pinpad-sim with no
#      PINPADFIX_ALLOW_STAND_IN, byte for byte.
# Builds in build-real (pinpadfix-cli and pinpad-sim only).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-real
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
unset PINPADFIX_ALLOW_STAND_IN

python3 - "$work" <<'PY'
import random, sys, zipfile
work = sys.argv[1]
rng = random.Random(810)
with zipfile.ZipFile(f"{work}/other.zip", "w", compression=zipfile.ZIP_DEFLATED) as z:
    for name in ["F1/OTHER.out", "1/OTHER.cfg", "F15/FONT.vft"]:
        text = "".join(rng.choice("ABCDEFGH \n") for _ in range(40000))
        z.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6)), text)
data = open(f"{work}/other.zip", "rb").read()
bad = bytearray(data)
bad[100] ^= 0x55  # inside the first entry's deflated data
open(f"{work}/bad.zip", "wb").write(bytes(bad))
PY
# The ci preset's compiler, flags and cache: only what depends on the package is compiled
# anew when the ci build has run before.
configure() {
  cmake --preset ci -B "$build" -DPINPADFIX_BUILD_TESTS=OFF -DPINPADFIX_BUILD_QT=OFF \
    -DPINPAD_PACKAGE="$1" >/dev/null
}

echo "== a damaged package stops the build"
configure "$work/bad.zip"
if cmake --build "$build" --target pinpadfix-cli >"$work/bad.log" 2>&1; then
  echo "FAIL: the build with a damaged package succeeded"; exit 1
fi
grep -F "pacote inválido: entrada \"F1/OTHER.out\"" "$work/bad.log" ||
  { echo "FAIL: the build did not give the reason"; cat "$work/bad.log"; exit 1; }

echo "== another valid package builds and loads with no guard"
configure "$work/other.zip"
cmake --build "$build" --target pinpadfix-cli pinpad-sim
"$build/pinpadfix-cli" --version | tee "$work/version"
grep -q "Pacote de demonstração: não" "$work/version" || { echo "FAIL: --version"; exit 1; }
"$build/pinpad-sim" --exit-after-eot --expect "$work/other.zip" --path-file "$work/port" >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
status=0
"$build/pinpadfix-cli" --port "$(cat "$work/port")" >"$work/cli.out" 2>/dev/null || status=$?
cat "$work/cli.out"
sim_status=0
wait "$sim" || sim_status=$?
tail -n +2 "$work/sim.out"
if grep -q "demonstração" "$work/cli.out"; then echo "FAIL: a real build called itself a demonstration"; exit 1; fi
[ "$status" -eq 0 ] || { echo "FAIL: pinpadfix-cli ended with $status"; exit 1; }
[ "$sim_status" -eq 0 ] || { echo "FAIL: pinpad-sim did not receive the package byte for byte"; exit 1; }
echo "== the real-package path works"
