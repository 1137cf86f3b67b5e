#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that is not a known DLL of every Windows from
# 7 to 11, naming the executable and the DLL. Windows resolves a static import from the
# program's own folder first, except for the known DLLs (the KnownDLLs list, always mapped
# from System32): a shop operator runs pinpadfix.exe from a Downloads folder, where a web page
# can leave a DLL of any name. Anything else the programs need is loaded at run time from
# System32 (platform/win32/system_dlls.h).
#
#   scripts/check-imports.sh EXE...
#   scripts/check-imports.sh --no-runtime FILE...   every image a Windows build makes, tests
#       and their DLLs included: fails only when one imports a DLL of the mingw-w64 runtime
#       (libgcc_s_*, libstdc++-*, libwinpthread-*), which no Windows PC has; the runtime is
#       linked into each image (CMakeLists.txt)
#
# The allow-list holds the known DLLs the programs import or may reasonably import (the
# window's taskbar progress needs ole32), each on the KnownDLLs list of Windows 7, 8, 8.1, 10
# and 11:
#   kernel32 user32 gdi32 advapi32 msvcrt  the C runtime and the basic Win32 calls
#   shell32 ole32 oleaut32 shlwapi         the shell and COM
#   comdlg32 imm32 ws2_32                  dialogs, input methods, sockets
# ntdll is always the system's own, loaded before the program. comctl32 is deliberately not
# here: it is no known DLL, and is only safe through a manifest that names common controls 6.
set -euo pipefail
allowed=" kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll shell32.dll ole32.dll
  oleaut32.dll shlwapi.dll comdlg32.dll imm32.dll ws2_32.dll ntdll.dll "
allowed=$(echo $allowed)  # one space between names
status=0
runtimeOnly=0
if [[ ${1:-} == --no-runtime ]]; then
  runtimeOnly=1
  shift
fi
if (($# == 0)); then
  echo "usage: $0 [--no-runtime] EXE..." >&2
  exit 64
fi
for exe in "$@"; do
  if ! dump=$(objdump -p "$exe" 2>&1); then
    echo "$exe: objdump failed: $dump" >&2
    status=1
    continue
  fi
  # Static and delay-loaded imports alike: both are found by the same search order.
  dlls=$(awk '/DLL Name:/ { print tolower($NF) }' <<<"$dump" | sort -u)
  if [[ -z $dlls ]]; then
    echo "$exe: no import found; not a PE executable?" >&2
    status=1
    continue
  fi
  for dll in $dlls; do
    if ((runtimeOnly)); then
      case $dll in
        libgcc_s_*.dll | libstdc++-*.dll | libwinpthread-*.dll)
          echo "$exe: imports $dll, the mingw-w64 runtime: link it statically" >&2
          status=1 ;;
      esac
    elif [[ " $allowed " != *" $dll "* ]]; then
      echo "$exe: imports $dll, which is not a known DLL: load it at run time from System32" >&2
      status=1
    fi
  done
  echo "$exe: $(echo $dlls)"
done
exit $status
