#!/usr/bin/env bash
# Checks every #include of the program's sources against the table below: a folder may
# include its own headers and those of the folders it may use, nothing else. Fails naming
# each file and include that breaks the table; a source in a folder the table does not name
# fails too, so that a new folder gets its place in the table before its first include.
#
#   scripts/check-layers.sh [ROOT]      (ROOT: the source tree, by default this script's)
#
# A file belongs to the longest folder of the table its path starts with; so does an
# included header ("app/cli/bench/bench.h" is app/cli/bench's). Libraries outside the tree
# are named by their headers: CLI11 (<CLI/...>), nlohmann-json (<nlohmann/...>), Qt (<Q...>),
# Win32 (<windows.h> and the other Windows SDK headers), zlib (<zlib.h>). Headers of the C
# and C++ libraries and of POSIX are free to all.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# folder              may use
rules='
text                 |
platform             | Win32
package              | resources zlib
resources            | platform CLI11
protocols            |
serial               | platform
pinpad               | protocols serial platform
download             | protocols serial platform
sim                  | platform text resources CLI11
app/flow             | pinpad download package serial resources platform text
app/evidence         | app/flow download nlohmann-json Win32 resources platform text
app/cli/terminal     | app/evidence app/flow resources platform text
app/cli/bench        | app/cli/terminal app/evidence app/flow nlohmann-json serial resources platform text
app/cli/report       | app/cli/terminal app/evidence app/flow nlohmann-json Win32 resources platform text
app/cli/ports        | app/flow nlohmann-json serial resources platform text
app/cli              | app/cli/bench app/cli/ports app/cli/report app/cli/terminal app/evidence app/flow CLI11 Win32 package resources platform text
app/windows          | app/evidence app/flow resources platform text
app/windows/qt       | app/windows app/flow Qt resources platform text
app/windows/win32    | app/windows app/flow Win32 resources platform text
tests                | *
fuzz                 | *
benchmark            | sim platform
'

# One awk over every source: a few hundred files in well under a second.
find . \( -path './build*' -o -path './.git' \) -prune -o \
     -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) -print | sort |
  sed 's|^\./||' | awk -v rules="$rules" '
  # The longest folder of the table that path lies in; empty when none.
  function folder_of(path,   f, best) {
    best = ""
    for (f in uses)
      if (index(path, f "/") == 1 && length(f) > length(best)) best = f
    return best
  }
  # What an include names: a folder of the table ("?" and the header when none holds it), an
  # outside library, or nothing to check.
  function used_by(include,   f) {
    if (include ~ /^"/) {
      gsub(/"/, "", include)
      if (include !~ /\//) return ""  # beside the file itself (a generated .inc)
      f = folder_of(include)
      return f == "" ? "?" : f
    }
    if (include ~ /^<CLI\//) return "CLI11"
    if (include ~ /^<nlohmann\//) return "nlohmann-json"
    if (include ~ /^<Q[A-Z]/) return "Qt"
    if (include == "<zlib.h>") return "zlib"
    if (include ~ /^<(windows|commctrl|shobjidl|psapi|objbase)\.h>$/) return "Win32"
    return ""
  }
  BEGIN {
    n = split(rules, lines, "\n")
    for (i = 1; i <= n; ++i) {
      if (split(lines[i], parts, "|") < 2) continue
      folder = parts[1]; gsub(/[ \t]/, "", folder)
      if (folder == "") continue
      may = parts[2]; gsub(/[ \t]+/, " ", may)
      uses[folder] = " " may " "
      gsub(/  +/, " ", uses[folder])
    }
    status = 0
  }
  {
    file = $0
    folder = folder_of(file)
    if (folder == "") {
      print file ": its folder has no line in the table of scripts/check-layers.sh" > "/dev/stderr"
      status = 1
      next
    }
    if (uses[folder] == " * ") next
    while ((getline line < file) > 0) {
      if (line !~ /^[ \t]*#[ \t]*include/) continue
      include = line
      sub(/^[ \t]*#[ \t]*include[ \t]*/, "", include)
      sub(/[ \t]*(\/\/.*)?$/, "", include)
      used = used_by(include)
      if (used == "" || used == folder) continue
      if (used == "?") {
        print file ": #include " include ": no folder of the table holds it" > "/dev/stderr"
        status = 1
      } else if (index(uses[folder], " " used " ") == 0) {
        print file ": #include " include ": " folder " may not use " used > "/dev/stderr"
        status = 1
      }
    }
    close(file)
  }
  END {
    if (status == 0) print "Includes follow the layers of scripts/check-layers.sh"
    exit status
  }'
