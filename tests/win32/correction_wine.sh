#!/usr/bin/env bash
# pinpadfix-cli.exe under Wine against pinpad-sim: the Wine COM port named in the registry
# (HKLM\Software\Wine\Ports) leads to a symbolic link that pinpad-sim points at its
# pseudo-terminal. The program finds the port by detection, as on a shop PC.
#
# Usage: cli_correction_wine.sh CLI_EXE PINPAD_SIM PACKAGE WORKDIR
# Needs WINEPREFIX prepared by scripts/windows.sh: the COM port below mapped to
# WORKDIR/pinpad, and a wineserver already running with its streams detached.
#
# Not covered here: a port held by another program. Wine does not refuse a second
# CreateFileA of a COM port opened without sharing, as Windows does, so the
# "Erro ao Abrir Porta" path cannot be produced under Wine.
set -uo pipefail

cli=$1 sim=$2 package=$3 workdir=$4
port=COM9
link=$workdir/pinpad

if [[ ! -x $sim ]]; then
  echo "SKIP: no host pinpad-sim (configure with -DPINPADFIX_HOST_SIM=PATH)"
  exit 77
fi
mapped=$(wine reg query 'HKLM\Software\Wine\Ports' /v "$port" </dev/null 2>/dev/null | tr -d '\r' |
         awk -v p="$port" '$1 == p {print $3}')
if [[ $mapped != "$link" ]]; then
  echo "FAIL: $port is not mapped to $link in $WINEPREFIX (run scripts/windows.sh)"
  exit 1
fi

mkdir -p "$workdir"
failures=0
simPid=
stopSim() {
  if [[ -n $simPid ]]; then
    kill "$simPid" 2>/dev/null
    wait "$simPid" 2>/dev/null
    simStatus=$?
    simPid=
  fi
}
trap stopSim EXIT

# One correction. $1 case name, $2 expected exit code of the program, $3 text the program
# must print (standard output and error together), then pinpad-sim's options; "none"
# as the first option runs with no pinpad at all.
run() {
  local name=$1 expectedExit=$2 expectedText=$3
  shift 3
  rm -f "$link"
  simStatus=
  if [[ ${1:-} != none ]]; then
    "$sim" --link "$link" "$@" >"$workdir/$name.sim" 2>&1 &
    simPid=$!
    for _ in $(seq 50); do [[ -e $link ]] && break; sleep 0.1; done
  fi
  local started=$SECONDS
  wine "$cli" >"$workdir/$name.out" 2>&1 </dev/null
  local status=$?
  local took=$((SECONDS - started))
  if [[ -n $simPid ]] && [[ " $* " == *" --exit-after-eot "* ]]; then
    for _ in $(seq 50); do kill -0 "$simPid" 2>/dev/null || break; sleep 0.1; done
  fi
  stopSim
  local ok=1
  [[ $status == "$expectedExit" ]] || { ok=0; echo "  exit code $status, expected $expectedExit"; }
  grep -qF -- "$expectedText" "$workdir/$name.out" || { ok=0; echo "  missing text: $expectedText"; }
  if [[ " $* " == *" --expect "* ]]; then
    [[ $simStatus == 0 ]] || { ok=0; echo "  pinpad-sim did not receive the package byte for byte ($simStatus)"; }
    grep -qF "received byte for byte" "$workdir/$name.sim" || { ok=0; echo "  pinpad-sim has no verdict"; }
  fi
  if ((ok)); then
    echo "ok   $name (${took} s)"
  else
    echo "FAIL $name"
    cat "$workdir/$name.out" "$workdir/$name.sim" 2>/dev/null | sed 's/^/  | /' | tail -40
    failures=$((failures + 1))
  fi
}

run corrected 0 "Correção aplicada com sucesso, seu pinpad está pronto para uso" \
  --exit-after-eot --expect "$package"
run already_corrected 2 "Este pinpad já está corrigido e pronto para uso!" --version v4.30z
run wrong_model 3 "Este aplicativo corrige apenas pinpads Vx800 e Vx810" --model VX820
run no_pinpad 3 "Pinpad não foi encontrado" none

passed=$((4 - failures))
echo "$passed passed, $failures failed"
((failures == 0))
