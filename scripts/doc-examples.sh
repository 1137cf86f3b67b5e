#!/usr/bin/env bash
# Runs the examples that README.md and docs/*.md show, as written, against a build folder: each
# block of commands marked by a line "<!-- ci-example -->" before it must exit 0; one marked
# "<!-- ci-example: stays open -->" (a window) must still be running after 5 s, offscreen.
# Each block runs in a folder of its own where build/, resources/ and scripts/ are those of
# this checkout and the build folder, so that what a newcomer copies is what was run.
#
#   scripts/doc-examples.sh BUILD-DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: doc-examples.sh BUILD-DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints each marked block as "MODE<TAB>FILE:LINE" followed by its lines and a lone NUL line.
extract() {
  awk '
    FNR == 1 { mode = ""; inblock = 0 }
    /^<!-- ci-example -->$/ { mode = "run"; next }
    /^<!-- ci-example: stays open -->$/ { mode = "open"; next }
    mode != "" && !inblock && /^    / { inblock = 1; printf "%s\t%s:%d\n", mode, FILENAME, FNR }
    inblock && /^    / { print substr($0, 5); next }
    inblock { inblock = 0; mode = ""; print "\x1e" }
    mode != "" && !inblock && !/^$/ { mode = "" }
    ENDFILE { if (inblock) print "\x1e"; inblock = 0; mode = "" }
  ' "$root/README.md" "$root"/docs/*.md
}

failed=0 count=0
while IFS=$'\t' read -r mode where; do
  block=
  while IFS= read -r line && [ "$line" != $'\x1e' ]; do block+="$line"$'\n'; done
  count=$((count + 1))
  dir="$work/$count"
  mkdir -p "$dir/state"
  ln -s "$build" "$dir/build"
  ln -s "$root/resources" "$dir/resources"
  ln -s "$root/scripts" "$dir/scripts"
  printf '%s' "$block" >"$dir/example.sh"
  # In a session of its own, so that what the block leaves running (a simulator) ends with it.
  (cd "$dir" && export XDG_STATE_HOME="$dir/state" QT_QPA_PLATFORM=offscreen &&
    exec setsid bash -e example.sh) >"$dir/out" 2>&1 &
  pid=$!
  limit=120
  [ "$mode" = open ] && limit=5
  for _ in $(seq $((limit * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  running=0
  kill -0 "$pid" 2>/dev/null && running=1
  kill -TERM -- "-$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  for _ in $(seq 50); do kill -0 -- "-$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$pid" 2>/dev/null || true
  if [ "$mode" = open ]; then
    # A window that is still open after 5 s started well; one that ended did not.
    status=$((running ? 0 : 1))
  elif [ "$running" -eq 1 ]; then
    status=124
  fi
  if [ "$status" -eq 0 ]; then
    echo "ok: $where"
  else
    echo "FAILED ($status): $where"
    sed 's/^/    /' "$dir/out" | tail -n 20
    failed=$((failed + 1))
  fi
done < <(extract)
echo "$((count - failed)) passed, $failed failed"
[ "$count" -gt 0 ] && [ "$failed" -eq 0 ]
