#!/usr/bin/env bash
# Checks a shipped Windows executable with objdump: its architecture, its subsystem, an
# embedded application manifest (resource type 24, ID 1) with visual styles, DPI awareness
# and asInvoker, a version resource naming the file and the project's version, imports
# from known DLLs only (scripts/check-imports.sh) and only functions on the list that keeps
# Windows Vista the oldest Windows the programs run on (scripts/check-import-floor.sh).
# Prints what it found; fails naming what is wrong.
#
#   scripts/check-pe.sh x86_64|i686 gui|console EXE
set -euo pipefail
if (($# != 3)); then
  echo "usage: $0 x86_64|i686 gui|console EXE" >&2
  exit 64
fi
arch=$1 kind=$2 exe=$3
case $arch in
  x86_64) format=pei-x86-64 ;;
  i686) format=pei-i386 ;;
  *) echo "unknown architecture $arch" >&2; exit 64 ;;
esac
case $kind in
  gui) subsystem="(Windows GUI)" ;;
  console) subsystem="(Windows CUI)" ;;
  *) echo "unknown kind $kind" >&2; exit 64 ;;
esac
status=0
fail() { echo "$exe: $*" >&2; status=1; }

headers=$(objdump -p "$exe")
found=$(objdump -f "$exe" | awk '/file format/ { print $NF }')
[[ $found == "$format" ]] || fail "file format $found, not $format"
grep -q "^Subsystem.*$(sed 's/[()]/\\&/g' <<<"$subsystem")" <<<"$headers" ||
  fail "subsystem is not $subsystem: $(grep '^Subsystem' <<<"$headers")"

# The resource directory as objdump prints it: type entries are indented three spaces, the
# name entries under them five.
types=$(awk '/^The .rsrc Resource Directory section/ { on = 1 } on && /^[0-9a-f]+   Entry: ID:/ { print $4 }' <<<"$headers")
grep -qx '0x000018,' <<<"$types" || fail "no manifest resource (type 24)"
grep -qx '0x000010,' <<<"$types" || fail "no version resource (type 16)"
manifestId=$(awk '/^The .rsrc Resource Directory section/ { on = 1 }
  on && /^[0-9a-f]+   Entry: ID:/ { inManifest = ($4 == "0x000018,") }
  on && inManifest && /^[0-9a-f]+     Entry: ID:/ { print $4; exit }' <<<"$headers")
[[ $manifestId == 0x000001, ]] || fail "the manifest is not resource ID 1 (found ${manifestId:-none})"
# The manifest's text is stored as is: its settings can be read from the image.
text=$(strings -n 8 "$exe")
for setting in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' 'level="asInvoker"' \
               '>PerMonitorV2, System<' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
               '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  grep -qF -- "$setting" <<<"$text" || fail "the manifest lacks $setting"
done

# The version resource's strings (UTF-16): each value follows its name.
version=$(sed -n 's/^project(pinpadfix VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
wide=$(strings -n 3 -el "$exe")
valueOf() { awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' <<<"$wide"; }
[[ $(valueOf OriginalFilename) == "$(basename "$exe")" ]] ||
  fail "OriginalFilename is '$(valueOf OriginalFilename)', not $(basename "$exe")"
[[ $(valueOf CompanyName) == "pinpadfix contributors" ]] || fail "CompanyName is '$(valueOf CompanyName)'"
for key in FileVersion ProductVersion; do
  [[ $(valueOf $key) == "$version" ]] || fail "$key is '$(valueOf $key)', not the project's $version"
done

"$(dirname "$0")/check-imports.sh" "$exe" >/dev/null || status=1
# No imported function newer than the oldest Windows the README promises (Vista).
"$(dirname "$0")/check-import-floor.sh" "$exe" >/dev/null || status=1
((status == 0)) && echo "$exe: $format, $subsystem, manifest and version resource, known DLLs only"
exit $status
