#!/usr/bin/env bash
# The import floor check on a built executable: it passes with the repository's list, and
# fails naming the function when the list lacks one the executable imports (GetTickCount64,
# the function that makes Vista the floor), or names a different DLL for it.
#   import_floor_test.sh SCRIPTS_DIR EXE
set -uo pipefail
scripts=$1 exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! out=$("$scripts/check-import-floor.sh" "$exe" 2>&1); then
  fail "the repository's list refuses $exe: $out"
fi
grep -v '^kernel32.dll GetTickCount64$' "$scripts/windows-imports.txt" >"$work/without.txt"
sed 's/^kernel32.dll GetTickCount64$/user32.dll GetTickCount64/' "$scripts/windows-imports.txt" >"$work/moved.txt"
for list in without moved; do
  if out=$("$scripts/check-import-floor.sh" --list "$work/$list.txt" "$exe" 2>&1); then
    fail "a list $list GetTickCount64 passes $exe"
  elif [[ $out != *"imports kernel32.dll GetTickCount64, which is not in $work/$list.txt"* ]]; then
    fail "the failure with a list $list GetTickCount64 does not name it: $out"
  fi
done
((failures == 0)) && echo "import floor check: passes with the list, fails naming a missing function"
exit $((failures > 0))
