#!/usr/bin/env bash
# The Windows executables: installs mingw-w64 and Wine if missing, cross-compiles
# pinpadfix.exe, pinpadfix-cli.exe and the unit tests for 64-bit (preset "windows",
# build-windows/) and 32-bit Windows (preset "windows-i686", build-windows-i686/), checks
# the shipped executables with objdump (architecture, subsystem, manifest, version resource,
# known DLLs only), and runs the tests of each architecture under Wine - the 32-bit ones in
# a 32-bit prefix - including a whole correction by pinpadfix-cli.exe against pinpad-sim
# through a Wine COM port. Each architecture also gets its installer (pinpadfix-VERSION-x64.msi,
# -x86.msi, built with wixl), installed, used and uninstalled under Wine by the tests, and a
# second build of its executables from another folder that must give the same bytes
# (scripts/check-reproducible.sh). What ships is gathered in build-PRESET/dist/ with its
# SHA256SUMS. Exits non-zero when a build step, a check or a test fails.
#
# Environment: PINPAD_SIM, a pinpad-sim already built for this machine (otherwise one is
# built in build-windows-host/); PINPADFIX_WINDOWS_ARCHS, the architectures to build and test
# (default "x86_64 i686").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The same commit gives the same executables on any day (the resources' and the C library's
# dates come from it).
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
stageStart=$SECONDS
phase() { echo "== $* ($((SECONDS - stageStart)) s)"; }

phase "Pacotes"
# The 32-bit Wine comes from the i386 architecture of Debian.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update -qq
fi
scripts/install-packages.sh cmake ninja-build ccache g++ libgtest-dev googletest g++-mingw-w64-x86-64 \
  binutils-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-i686 wine64 wine wine32:i386 \
  libcli11-dev nlohmann-json3-dev zlib1g-dev libz-mingw-w64-dev msitools wixl libjs-chart.js

phase "pinpad-sim for this machine"
sim=${PINPAD_SIM:-}
if [[ -z $sim || ! -x $sim ]]; then
  cmake --preset ci -B build-windows-host -DPINPADFIX_BUILD_QT=OFF -DPINPADFIX_BUILD_TESTS=OFF >/dev/null
  cmake --build build-windows-host --target pinpad-sim
  sim=$root/build-windows-host/pinpad-sim
fi

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
stopWine() { wineserver -k >/dev/null 2>&1 || true; }
trap stopWine EXIT

basePath=$PATH
skipped=()
for arch in ${PINPADFIX_WINDOWS_ARCHS:-x86_64 i686}; do
  if [[ $arch == x86_64 ]]; then preset=windows; else preset=windows-$arch; fi
  build=$root/build-$preset

  phase "Windows build ($arch)"
  cmake --preset "$preset" -DPINPADFIX_HOST_SIM="$sim" >/dev/null
  cmake --build --preset "$preset"

  phase "Executable checks ($arch)"
  scripts/check-pe.sh "$arch" gui "$build/pinpadfix.exe"
  scripts/check-pe.sh "$arch" console "$build/pinpadfix-cli.exe"
  mapfile -t images < <(find "$build" \( -name CMakeFiles -o -name drive_c -o -name dosdevices \) -prune -o -type f \( -name '*.exe' -o -name '*.dll' \) -print)
  scripts/check-imports.sh --no-runtime "${images[@]}" >/dev/null
  echo "${#images[@]} images import no mingw-w64 runtime DLL"

  phase "Installer and a second build ($arch)"
  cmake --build --preset "$preset" --target msi
  msi=$(ls "$build"/pinpadfix-*.msi)
  echo "$msi: tables $(msiinfo tables "$msi" | sort | tr '\n' ' ')"
  scripts/check-reproducible.sh "$preset"
  rm -rf "$build/dist"
  mkdir -p "$build/dist"
  cp "$build/pinpadfix.exe" "$build/pinpadfix-cli.exe" "$msi" "$build/dist/"
  (cd "$build/dist" && sha256sum -- * >SHA256SUMS && cat SHA256SUMS)

  phase "Wine prefix ($arch)"
  stopWine
  export WINEPREFIX=$build/wine
  # Debian's `wine` starts the 32-bit loader whenever wine32 is installed, and that loader
  # cannot start where the kernel runs no 32-bit code (some virtual machines): each
  # architecture gets its own loader by name, through `wine` and `wine-stable` (which
  # wineboot calls) first on the PATH.
  if [[ $arch == i686 ]]; then
    loader=/usr/lib/wine/wine
    # A 32-bit prefix for the 32-bit programs: the Windows they meet on a 32-bit shop PC.
    export WINEARCH=win32
  else
    loader=/usr/lib/wine/wine64
    unset WINEARCH
  fi
  if ! "$loader" --version >/dev/null 2>&1; then
    echo "SKIP: tests of the $arch executables: $loader cannot run on this machine" \
         "($(uname -r) runs no 32-bit code); built and checked only"
    skipped+=("$arch")
    continue
  fi
  mkdir -p "$build/wine-bin"
  for name in wine wine-stable; do
    printf '#!/bin/sh\nexport WINELOADER=%s\nexec %s "$@"\n' "$loader" "$loader" >"$build/wine-bin/$name"
    chmod +x "$build/wine-bin/$name"
  done
  export PATH=$build/wine-bin:$basePath
  # Every Wine process started here has its standard streams detached: one that inherits a
  # pipe of ctest keeps it open and ctest waits for it for ever.
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot --init >/dev/null 2>&1 </dev/null
    wineserver -w
  fi
  e2eLink=$build/tests/win32/wine-e2e/pinpad
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1 </dev/null
  wine reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "$e2eLink" /f >/dev/null 2>&1 </dev/null
  # The port mapping and the display driver are read when the wineserver starts.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w || true
  wineserver -p >/dev/null 2>&1 </dev/null
  wine wineboot >/dev/null 2>&1 </dev/null

  phase "Tests under Wine ($arch)"
  testsStart=$SECONDS
  ctest --preset "$preset" -j2
  echo "Tests under Wine ($arch): $((SECONDS - testsStart)) s"

  for exe in "$build/pinpadfix.exe" "$build/pinpadfix-cli.exe"; do
    echo "$exe: $(stat -c %s "$exe") bytes"
  done
done
if ((${#skipped[@]})); then
  echo "Not run under Wine on this machine: ${skipped[*]}"
fi
phase "Windows stage done"
