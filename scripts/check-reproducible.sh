#!/usr/bin/env bash
# Builds the shipped files of a preset a second time, from a copy of the sources in another
# folder, and compares them byte for byte with those of the first build (build-PRESET/),
# which must be there. Fails naming each file that differs. The second build goes through
# the same compiler cache (paths under the source folder are hashed relative to it), so it
# costs little more than linking.
#
#   scripts/check-reproducible.sh windows|windows-i686   pinpadfix.exe, pinpadfix-cli.exe
#   scripts/check-reproducible.sh package [CMAKE OPTIONS] the .deb packages (cpack), the
#                                                        options of the first build given again
#
# SOURCE_DATE_EPOCH, when not set, is the last commit's time, as in the build scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
preset=${1:?usage: $0 windows|windows-i686|package [CMAKE OPTIONS]}
shift
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
first=$root/build-$preset
case $preset in
  windows*) files=(pinpadfix.exe pinpadfix-cli.exe) ;;
  package) files=() ;;
  *) echo "unknown preset $preset" >&2; exit 64 ;;
esac
[[ -d $first ]] || { echo "$first: no first build to compare with" >&2; exit 1; }

copy=$(mktemp -d "${TMPDIR:-/tmp}/pinpadfix-second-build.XXXXXX")
trap 'rm -rf "$copy"' EXIT
# The tracked files as they are in this tree (changes not yet committed included).
git ls-files -z | while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$copy"
second=$copy/build-$preset
started=$SECONDS
cd "$copy"
if [[ $preset == package ]]; then
  cmake --preset package "$@" >/dev/null
  cmake --build --preset package >/dev/null
  cpack --preset package >/dev/null
  for deb in "$first"/packages/*.deb; do files+=("packages/$(basename "$deb")"); done
else
  cmake --preset "$preset" -DPINPADFIX_BUILD_TESTS=OFF >/dev/null
  cmake --build --preset "$preset" --target "${files[@]%.exe}" >/dev/null
fi
echo "Second build in $copy: $((SECONDS - started)) s"
status=0
for file in "${files[@]}"; do
  if cmp -s "$first/$file" "$second/$file"; then
    echo "same: $(sha256sum "$first/$file" | cut -c1-64)  $file"
  else
    echo "DIFFERENT: $file ($first/$file, $second/$file)" >&2
    # What differs, for whoever must find out why: the members of a package, or the first
    # bytes of an executable.
    if [[ $file == *.deb ]]; then
      diff <(dpkg-deb -c "$first/$file") <(dpkg-deb -c "$second/$file") | head -20 >&2 || true
      diff <(dpkg-deb -x "$first/$file" "$copy/a" && cd "$copy/a" && find . -type f -exec sha256sum {} + | sort -k2) \
           <(dpkg-deb -x "$second/$file" "$copy/b" && cd "$copy/b" && find . -type f -exec sha256sum {} + | sort -k2) |
        head -20 >&2 || true
      rm -rf "$copy/a" "$copy/b"
    else
      cmp -l "$first/$file" "$second/$file" | head -10 >&2 || true
    fi
    status=1
  fi
done
exit $status
