#!/usr/bin/env bash
# The whole correction under Wine against pinpad-sim: the Wine COM port named in the
# registry (HKLM\Software\Wine\Ports) leads to a symbolic link that pinpad-sim points at its
# pseudo-terminal, and the program finds the port by detection, as on a shop PC.
#
# Usage: correction_wine.sh cli    PINPADFIX_CLI_EXE         PINPAD_SIM PACKAGE WORKDIR
#        correction_wine.sh window PINPADFIX_EXE DRIVER_EXE  PINPAD_SIM PACKAGE WORKDIR
#        correction_wine.sh port   UNIT_TESTS_EXE            PINPAD_SIM PACKAGE WORKDIR
# "window" runs the operator's program: window_driver.exe presses its button and answers
# its message boxes with OK. "port" runs the unit tests of the Win32 comm calls
# (Win32Port.*) on the mapped port instead of a correction.
# Needs the WINEPREFIX that scripts/windows.sh prepares: COM9 mapped to WORKDIR/pinpad, the
# null display driver, and a wineserver already running with its streams detached.
#
# Not covered: a port held by another program. Wine does not refuse a second CreateFileA of
# a COM port opened without sharing, as Windows does, so the "Erro ao Abrir Porta" box
# cannot be produced under Wine.
set -uo pipefail
# The programs may load the stand-in package into the simulated pinpad (Wine passes the
# environment on to them).
export PINPADFIX_ALLOW_STAND_IN=1

mode=$1
program=$2
shift 2
if [[ $mode == window ]]; then
  driver=$1
  shift
fi
sim=$1 package=$2 workdir=$3
port=COM9
link=$workdir/pinpad

if [[ ! -x $sim ]]; then
  echo "SKIP: no pinpad-sim for this machine (configure with -DPINPADFIX_HOST_SIM=PATH)"
  exit 77
fi
mapped=$(wine reg query 'HKLM\Software\Wine\Ports' /v "$port" </dev/null 2>/dev/null | tr -d '\r' |
         awk -v p="$port" '$1 == p {print $3}')
if [[ $mapped != "$link" ]]; then
  echo "FAIL: $port is not mapped to $link in ${WINEPREFIX:-~/.wine} (run scripts/windows.sh)"
  exit 1
fi

mkdir -p "$workdir"
cases=0
failures=0
simPid=
simStatus=
stopSim() {
  if [[ -n $simPid ]]; then
    kill "$simPid" 2>/dev/null
    wait "$simPid" 2>/dev/null
    simStatus=$?
    simPid=
  fi
}
trap stopSim EXIT

# One correction: run NAME EXIT_CODE TEXT... -- PINPAD_SIM_OPTIONS...
# Every TEXT must appear in what the program (or the window driver) printed; "none" as the
# only simulator option runs with no pinpad at all.
run() {
  local name=$1 expectedExit=$2
  shift 2
  local texts=()
  while [[ $1 != -- ]]; do texts+=("$1"); shift; done
  shift
  cases=$((cases + 1))
  rm -f "$link"
  simStatus=
  if [[ ${1:-} != none ]]; then
    "$sim" --link "$link" "$@" >"$workdir/$mode-$name.sim" 2>&1 &
    simPid=$!
    for _ in $(seq 50); do [[ -e $link ]] && break; sleep 0.1; done
  fi
  local out=$workdir/$mode-$name.out started=$SECONDS status
  if [[ $mode == window ]]; then
    wine "$driver" "$program" 120 >"$out" 2>&1 </dev/null
  elif [[ $mode == port ]]; then
    PINPADFIX_TEST_PORT=$port wine "$program" --gtest_filter='Win32Port.*' >"$out" 2>&1 </dev/null
  else
    wine "$program" >"$out" 2>&1 </dev/null
  fi
  status=$?
  local took=$((SECONDS - started))
  if [[ -n $simPid && " $* " == *" --exit-after-eot "* ]]; then
    for _ in $(seq 50); do kill -0 "$simPid" 2>/dev/null || break; sleep 0.1; done
  fi
  stopSim
  local ok=1 text
  [[ $status == "$expectedExit" ]] || { ok=0; echo "  exit code $status, expected $expectedExit"; }
  for text in "${texts[@]}"; do
    grep -qF -- "$text" "$out" || { ok=0; echo "  missing: $text"; }
  done
  if [[ " $* " == *" --expect "* ]]; then
    grep -qF "received byte for byte" "$workdir/$mode-$name.sim" && [[ $simStatus == 0 ]] ||
      { ok=0; echo "  pinpad-sim did not receive the package byte for byte (exit $simStatus)"; }
  fi
  if ((ok)); then
    echo "ok   $mode $name (${took} s)"
  else
    echo "FAIL $mode $name"
    cat "$out" "$workdir/$mode-$name.sim" 2>/dev/null | sed 's/^/  | /' | tail -40
    failures=$((failures + 1))
  fi
}

success="Correção aplicada com sucesso, seu pinpad está pronto para uso"
already="Este pinpad já está corrigido e pronto para uso!"
notFound="Pinpad não foi encontrado. Por favor, verifique se ele está ligado e feche qualquer outro programa que possa estar interferindo"
wrongModel="Este aplicativo corrige apenas pinpads Vx800 e Vx810"

# The user's state folder as the programs see it (%LOCALAPPDATA%\pinpadfix), and how many
# record lines of the window it holds.
stateFolder() {
  local appdata
  appdata=$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')
  echo "$(winepath -u "$appdata" 2>/dev/null)/pinpadfix"
}
windowRecords() {
  if [[ -f $1/corrections.jsonl ]]; then
    awk '/"interface":"janela"/ {n++} END {print n + 0}' "$1/corrections.jsonl"
  else
    echo 0
  fi
}

if [[ $mode == window ]]; then
  state=$(stateFolder)
  recordsBefore=$(windowRecords "$state")
  # The driver exits 0 once the program has ended; "idle" means the window came back to its
  # first state and the driver closed it.
  run corrected 0 "window Correção para pinpads VeriFone" "box Pinpad Corrigido | $success | owned" "exit 0" \
    -- --exit-after-eot --expect "$package"
  run already_corrected 0 "box Pinpad Corrigido | $already | owned" "exit 0" -- --version v4.30z
  # COM9 is mapped to the simulator's link, absent here: the box also says why it would not open.
  run no_pinpad 0 "box Pinpad Não Localizado | $notFound" "A porta COM9 não pôde ser aberta: " "idle" "exit 0" -- none
  if grep -q idle "$workdir/window-corrected.out" "$workdir/window-already_corrected.out"; then
    echo "FAIL window: the program did not end by itself after a repaired pinpad"
    failures=$((failures + 1))
  fi
  # Each of the three runs left its record line, and the last (no pinpad) its run log.
  cases=$((cases + 1))
  records=$(windowRecords "$state")
  newest=$(ls -t "$state"/runs/pinpadfix-*.txt 2>/dev/null | head -n 1)
  if [[ $records -ne $((recordsBefore + 3)) ]]; then
    echo "FAIL window evidence: $((records - recordsBefore)) new record lines in $state/corrections.jsonl, expected 3"
    failures=$((failures + 1))
  elif [[ -z $newest ]] || ! grep -qF "Interface: janela" "$newest" || ! grep -qF "Pinpad Não Localizado" "$newest"; then
    echo "FAIL window evidence: no run log of the last run in $state/runs"
    [[ -n $newest ]] && sed 's/^/  | /' "$newest" | head -40
    failures=$((failures + 1))
  else
    echo "ok   window evidence (run log $newest)"
  fi
elif [[ $mode == port ]]; then
  run comm_calls 0 "[       OK ] Win32Port.OpenSetsTheLineTheTimeoutsAndNoFlowControlAndLeavesTheRestOfTheDcb" \
    "[       OK ] Win32Port.ReadNeverWaitsAndTakesAtMostTheMaximum" \
    "[       OK ] Win32Port.TheSpeedIsReadBackAndThePropertiesAreWhatTheSystemSays" -- --can-reply noise:9
else
  run corrected 0 "$success" "Operação concluida" -- --exit-after-eot --expect "$package"
  run already_corrected 2 "$already" -- --version v4.30z
  run wrong_model 3 "$wrongModel" -- --model VX820
  run no_pinpad 3 "$notFound" -- none
fi

echo "$((cases - failures)) passed, $failures failed"
((failures == 0))
