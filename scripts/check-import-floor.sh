#!/usr/bin/env bash
# Fails when a Windows executable imports a function that is not on the list of functions
# the programs may import (scripts/windows-imports.txt), naming the executable and the
# function. The list is what keeps the oldest Windows the programs run on where the README
# says it is: every function on it exists on Windows Vista and later (the newest of them,
# GetTickCount64, came with Vista). A new import is added to the list on purpose, after
# checking the oldest Windows that has it; a function Vista lacks raises the floor, and the
# README must say so.
#
#   scripts/check-import-floor.sh [--list FILE] EXE...   (another list: for the script's test)
set -euo pipefail
list=$(dirname "$0")/windows-imports.txt
if [[ ${1:-} == --list ]]; then
  list=$2
  shift 2
fi
if (($# == 0)); then
  echo "usage: $0 EXE..." >&2
  exit 64
fi
# "dll function", lower-case DLL names, one a line; # starts a comment.
allowed=$(sed 's/#.*//' "$list" | awk 'NF == 2 { print tolower($1) " " $2 }' | sort -u)
status=0
for exe in "$@"; do
  if ! dump=$(objdump -p "$exe" 2>&1); then
    echo "$exe: objdump failed: $dump" >&2
    status=1
    continue
  fi
  # Static and delay-loaded imports alike, as objdump lists them under each DLL's name: the
  # address, the hint and the name (imports by ordinal alone have no name, and none of ours
  # is one).
  imported=$(awk '/DLL Name:/ { dll = tolower($NF); next }
                  dll != "" && /^\t[0-9a-f]+\t/ && NF == 3 { print dll " " $3 }
                  /^$/ { dll = "" }' <<<"$dump" | sort -u)
  if [[ -z $imported ]]; then
    echo "$exe: no imported function found; not a PE executable?" >&2
    status=1
    continue
  fi
  unlisted=$(comm -23 <(echo "$imported") <(echo "$allowed"))
  if [[ -n $unlisted ]]; then
    while read -r dll function; do
      echo "$exe: imports $dll $function, which is not in $list: check the oldest Windows that" \
           "has it (the programs run on Vista and later) and add it on purpose" >&2
    done <<<"$unlisted"
    status=1
  else
    echo "$exe: $(wc -l <<<"$imported") imported functions, all on the list"
  fi
done
exit $status
