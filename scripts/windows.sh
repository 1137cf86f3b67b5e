#!/usr/bin/env bash
# The Windows executables: installs mingw-w64 and Wine if missing, cross-compiles
# pinpadfix.exe, pinpadfix-cli.exe and the unit tests (preset "windows", build-windows/),
# and runs the tests under Wine, including a whole correction by pinpadfix-cli.exe against
# pinpad-sim through a Wine COM port. Exits non-zero when a build step or a test fails.
#
# Environment: PINPAD_SIM, a pinpad-sim already built for this machine (otherwise one is
# built in build-windows-host/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
stageStart=$SECONDS
phase() { echo "== $* ($((SECONDS - stageStart)) s)"; }

phase "Pacotes"
scripts/install-packages.sh cmake ninja-build g++ libgtest-dev g++-mingw-w64-x86-64 \
  binutils-mingw-w64-x86-64 wine64 wine libcli11-dev nlohmann-json3-dev zlib1g-dev libz-mingw-w64-dev

phase "pinpad-sim for this machine"
sim=${PINPAD_SIM:-}
if [[ -z $sim || ! -x $sim ]]; then
  cmake -S . -B build-windows-host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPINPADFIX_BUILD_QT=OFF -DPINPADFIX_BUILD_TESTS=OFF >/dev/null
  cmake --build build-windows-host -j2 --target pinpad-sim
  sim=$root/build-windows-host/pinpad-sim
fi

phase "Windows build"
cmake --preset windows -DPINPADFIX_HOST_SIM="$sim" >/dev/null
cmake --build --preset windows -j2

phase "Wine prefix"
export WINEPREFIX=$root/build-windows/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
stopWine() { wineserver -k >/dev/null 2>&1 || true; }
trap stopWine EXIT
# Every Wine process started here has its standard streams detached: one that inherits a
# pipe of ctest keeps it open and ctest waits for it for ever.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot --init >/dev/null 2>&1 </dev/null
  wineserver -w
fi
e2eLink=$root/build-windows/tests/win32/wine-e2e/pinpad
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1 </dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "$e2eLink" /f >/dev/null 2>&1 </dev/null
# The port mapping and the display driver are read when the wineserver starts.
wineserver -k >/dev/null 2>&1 || true
wineserver -w || true
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot >/dev/null 2>&1 </dev/null

phase "Tests under Wine"
testsStart=$SECONDS
ctest --preset windows -j2
echo "Tests under Wine: $((SECONDS - testsStart)) s"

for exe in build-windows/pinpadfix.exe build-windows/pinpadfix-cli.exe; do
  echo "$exe: $(stat -c %s "$exe") bytes"
done
phase "Windows stage done"
