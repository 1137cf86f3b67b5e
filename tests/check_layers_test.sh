#!/usr/bin/env bash
# scripts/check-layers.sh passes on the source tree and, on a made-up tree, fails naming each
# file and include that breaks the table, and each source in a folder the table lacks.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
check=$here/scripts/check-layers.sh
"$check" "$here" >/dev/null

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/app/flow "$tree"/app/cli/bench "$tree"/app/windows/qt "$tree"/gadgets "$tree"/tests
cat >"$tree"/app/flow/step.cpp <<'SRC'
#include "app/flow/ui.h"
#include "app/cli/cli.h"  // a front end
#include <CLI/CLI.hpp>
#include <vector>
SRC
cat >"$tree"/app/cli/bench/bench.cpp <<'SRC'
#include "app/cli/terminal/exit_codes.h"
#include "app/cli/cli.h"
  #  include <nlohmann/json.hpp>
#include "gadgets/gadget.h"
SRC
cat >"$tree"/app/windows/qt/form.cpp <<'SRC'
#include <QWidget>
#include "app/cli/bench/bench.h"
SRC
printf '#include "app/cli/cli.h"\n#include <CLI/CLI.hpp>\n' >"$tree"/tests/anything_test.cpp
touch "$tree"/gadgets/gadget.h

status=0
got=$("$check" "$tree" 2>&1) || status=$?
expected='app/cli/bench/bench.cpp: #include "app/cli/cli.h": app/cli/bench may not use app/cli
app/cli/bench/bench.cpp: #include "gadgets/gadget.h": no folder of the table holds it
app/flow/step.cpp: #include "app/cli/cli.h": app/flow may not use app/cli
app/flow/step.cpp: #include <CLI/CLI.hpp>: app/flow may not use CLI11
app/windows/qt/form.cpp: #include "app/cli/bench/bench.h": app/windows/qt may not use app/cli/bench
gadgets/gadget.h: its folder has no line in the table of scripts/check-layers.sh'
if [[ $status != 1 || $got != "$expected" ]]; then
  echo "exit $status, output:"
  echo "$got"
  echo "expected exit 1 and:"
  echo "$expected"
  exit 1
fi
