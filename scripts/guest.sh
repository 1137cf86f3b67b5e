#!/usr/bin/env bash
# The programs through the kernel's own serial drivers: each case boots a fresh, throw-away
# QEMU guest (Debian's kernel and busybox in an initramfs, the repository shared read-only by
# 9p) whose emulated adapters are wired to pinpad-sim on this machine's pseudo-terminals, runs
# pinpadfix-cli there (scripts/guest/in-guest.sh) and judges what the program, the simulator
# and the guest's drivers left in the case's folder. The cases are the table below; each
# prints one line with its time, or one SKIP line saying why it cannot run here.
#
# Needs root (apt-get), the build in build-ci/ (built here when missing) and, for the cases
# marked so, the Debian packages of scripts/package.sh (build-package/packages/) and the
# Windows executables of scripts/windows.sh (build-windows/). Installs qemu-system-x86 (and
# debootstrap for the cases that need a Debian root); the guest itself is made of Debian
# packages fetched with `apt-get download` and unpacked into build-guest/, never installed
# here. Runs under TCG where KVM is not usable (PINPADFIX_GUEST_ACCEL=kvm to ask for KVM).
#
# What is fetched or built is kept in build-guest/ and built again only when its inputs
# change: the initramfs (about 10 s), the Debian root for the package and Wine cases
# (debootstrap, a few minutes the first time).
#
#   scripts/guest.sh [CASE...]   only the cases named (default: all)
# Environment: PINPADFIX_GUEST_XFAIL, names of cases whose failure is expected on this branch
# (they print XFAIL and do not fail the stage; a pass prints XPASS).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-guest
build=$root/build-ci
stageStart=$SECONDS

# name           root  what it shows
cases="
ftdi-paced       no    a whole paced correction through ftdi_sio, the package byte for byte, latency_timer low while it runs and back after
ftdi-unpaced     no    the same unpaced
8250             no    the on-board 16550 (8250, ttyS1, 115,200 baud at most): refused before the switch, no download-mode packet
cdc-acm          no    cdc_acm (dummy_hcd + g_serial): --list-ports and an identification through the real driver
unplug           no    the adapter unplugged mid-load (device_del), then plugged in again while the old node is held: --watch
package          yes   the Debian package in a Debian root with systemd-udevd: the rule on the node, --list-ports, a correction through the rule's link
wine-ftdi        yes   pinpadfix-cli.exe under Wine in the guest, COM1 mapped to ttyUSB0
wine-8250        yes   pinpadfix-cli.exe under Wine in the guest, COM2 mapped to the 16550's ttyS1
"

if [[ $(id -u) -ne 0 ]] && ! command -v qemu-system-x86_64 >/dev/null; then
  echo "SKIP: guest stage: no qemu-system-x86_64, and installing it needs root"
  exit 0
fi
scripts/install-packages.sh qemu-system-x86 python3
if ! qemu-system-x86_64 -accel help 2>/dev/null | grep -qx tcg; then
  echo "SKIP: guest stage: this qemu-system-x86_64 has no TCG accelerator"
  exit 0
fi
if [[ ! -x $build/pinpadfix-cli || ! -x $build/pinpad-sim ]]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci --target pinpadfix-cli pinpad-sim
fi
expected=$(sed -n 's/^PINPAD_PACKAGE:FILEPATH=//p' "$build/CMakeCache.txt")
source "$root/scripts/guest/build.sh"

accel=tcg,thread=multi
if [[ ${PINPADFIX_GUEST_ACCEL:-} == kvm ]]; then accel=kvm; fi

# ---- Running a guest -------------------------------------------------------------------

simPids=()
qemuPid=
stopAll() {
  if [[ -n $qemuPid ]]; then kill "$qemuPid" 2>/dev/null || true; fi
  for pid in "${simPids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stopAll EXIT

# pinpad-sim on a pseudo-terminal of this machine: startSim NAME OPTIONS...; its device end
# is then in $dir/NAME.port, its summary in NAME.out, its record in NAME.json, its pid in
# the last element of simPids. QEMU turns OPOST on for a serial chardev: with onlcr the
# pseudo-terminal would add a CR before every LF the guest writes.
startSim() {
  local simName=$1; shift
  "$build/pinpad-sim" --path-file "$dir/$simName.port" --record "$dir/$simName.json" "$@" \
    >"$dir/$simName.out" 2>&1 &
  simPids+=($!)
  for _ in $(seq 50); do [[ -s $dir/$simName.port ]] && break; sleep 0.1; done
  [[ -s $dir/$simName.port ]] || { echo "pinpad-sim did not start: $(cat "$dir/$simName.out")"; return 1; }
  stty -F "$(cat "$dir/$simName.port")" -onlcr
}
# Stops a simulator (its summary and record are written then) and returns its exit code:
# with --expect, 0 only when the package arrived byte for byte.
stopSim() {  # PID
  local status=0
  kill -TERM "$1" 2>/dev/null || true
  timeout 30 tail --pid="$1" -f /dev/null || kill "$1" 2>/dev/null || true
  wait "$1" || status=$?
  return $status
}

# The devices of a case, wired to simulators' pseudo-terminals: an FTDI FT232B on QEMU's
# xHCI, and a 16550 as the guest's ttyS1.
devices=()
ftdi() { devices+=(-device qemu-xhci,id=xhci -chardev "serial,id=u0,path=$1" -device usb-serial,id=ftdi0,bus=xhci.0,chardev=u0); }
uart() { devices+=(-chardev "serial,id=s1,path=$1" -device isa-serial,chardev=s1,index=1); }

# Boots the guest with the devices above, in the background, for case folder $dir:
#   bootGuest GUESTCASE ROOT (ROOT: yes for the Debian root)
bootGuest() {
  local guestCase=$1 withRoot=$2
  local append="console=ttyS0 panic=-1 quiet guest.case=$guestCase"
  local shares=(
    -fsdev "local,id=repo,path=$root,security_model=none,readonly=on" -device virtio-9p-pci,fsdev=repo,mount_tag=repo
    -fsdev "local,id=case,path=$dir,security_model=none" -device virtio-9p-pci,fsdev=case,mount_tag=case)
  if [[ $withRoot == yes ]]; then
    append+=" guest.root=1"
    shares+=(-fsdev "local,id=root,path=$debianRoot,security_model=none,readonly=on"
             -device virtio-9p-pci,fsdev=root,mount_tag=root)
  fi
  timeout 300 qemu-system-x86_64 -nodefaults -no-user-config -display none -no-reboot \
    -accel "$accel" -smp 2 -m 1G -kernel "$kernel" -initrd "$initrd" -append "$append" \
    -serial "file:$dir/console.log" -monitor "unix:$dir/monitor,server,nowait" \
    "${shares[@]}" "${devices[@]}" >"$dir/qemu.out" 2>&1 &
  qemuPid=$!
}
waitGuest() {
  local status=0
  wait "$qemuPid" || status=$?
  qemuPid=
  [[ $status -eq 0 ]] || echo "qemu ended with $status: $(tail -n 3 "$dir/qemu.out")"
  [[ -f $dir/guest.rc ]] || { echo "the guest did not finish its side; its console ends with:"; tail -n 15 "$dir/console.log"; return 1; }
  [[ $(cat "$dir/guest.rc") == 0 ]] || { echo "the guest's side failed: $(tail -n 15 "$dir/guest.out")"; return 1; }
}
monitor() {  # COMMAND: one command to the running guest's QEMU monitor
  python3 - "$dir/monitor" "$1" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall((sys.argv[2] + "\n").encode())
time.sleep(0.5)
s.close()
PY
}
waitFile() {  # FILE SECONDS
  local i
  for ((i = 0; i < $2 * 10; ++i)); do [[ -e $1 ]] && return 0; sleep 0.1; done
  return 1
}

# ---- Judging ---------------------------------------------------------------------------

problems=()
expect() {  # DESCRIPTION COMMAND...: notes DESCRIPTION as a problem when the command fails
  local what=$1; shift
  if ! "$@" >/dev/null 2>&1; then problems+=("$what"); fi
}
cliRc() { cat "$dir/cli.rc" 2>/dev/null || echo none; }
recordField() {  # FILE FIELD: the field of the record's last line
  tail -n 1 "$1" 2>/dev/null | python3 -c 'import json, sys; print(json.loads(sys.stdin.read())[sys.argv[1]])' "$2"
}
simSays() { grep -qF "$2" "$dir/$1.out"; }

# ---- The cases -------------------------------------------------------------------------

# A whole correction through the FTDI adapter, judged by the program's exit code and the
# simulator's verdict: correctedThroughFtdi GUESTCASE ROOT SIM-OPTION... The simulator restarts
# after the load rather than end: its end would unplug the adapter while the guest still
# reads what the driver has.
correctedThroughFtdi() {
  local guestCase=$1 withRoot=$2; shift 2
  startSim sim --reboot-after-load 200 --expect "$expected" "$@" || return 1
  local sim=${simPids[-1]} simStatus=0
  ftdi "$(cat "$dir/sim.port")"
  bootGuest "$guestCase" "$withRoot"
  waitGuest || return 1
  stopSim "$sim" || simStatus=$?
  expect "the program exited with $(cliRc), not 0" [ "$(cliRc)" = 0 ]
  expect "pinpad-sim: $(grep '^package:' "$dir/sim.out")" [ "$simStatus" = 0 ]
  note="$(grep '^package:' "$dir/sim.out")"
}

case_ftdi() {  # PACE-OPTION...
  correctedThroughFtdi ftdi no "$@" || return 1
  expect "the record says $(recordField "$dir/record.jsonl" motivo)" \
    [ "$(recordField "$dir/record.jsonl" motivo)" = corrigido ]
  local before during after
  before=$(cat "$dir/latency.before") after=$(cat "$dir/latency.after")
  during=$(sort -n "$dir/latency.during" 2>/dev/null | tail -n 1)
  expect "latency_timer $before before, up to ${during:-unread} during the load" [ "${during:-99}" -le 1 ]
  expect "latency_timer $after afterwards, $before before" [ "$after" = "$before" ]
  note="latency_timer $before -> $during -> $after; $note"
}
case_ftdi_paced() { case_ftdi --pace; }
case_ftdi_unpaced() { case_ftdi; }

# The 16550 refuses 460,800 baud: the program must say so before the switch.
#   refusedOn8250 GUESTCASE ROOT PORT (the port's name as the program knows it)
refusedOn8250() {
  startSim sim --pace || return 1
  local sim=${simPids[-1]}
  uart "$(cat "$dir/sim.port")"
  bootGuest "$1" "$2"
  waitGuest || return 1
  stopSim "$sim" || true
  expect "the program exited with $(cliRc), not 3" [ "$(cliRc)" = 3 ]
  expect "the record says motivo \"$(recordField "$dir/record.jsonl" motivo)\", not \"erro na porta\"" \
    [ "$(recordField "$dir/record.jsonl" motivo)" = "erro na porta" ]
  expect "no message names $3 and the download speed" \
    sh -c 'grep -hE "460[.,]?800" "$1" "$2" | grep -qF "$3"' - "$dir/cli.out" "$dir/cli.err" "$3"
  expect "pinpad-sim received the download-mode packet" simSays sim "download-mode packet: no"
  note="exit $(cliRc); $(grep -hE -m1 '460[.,]?800' "$dir/cli.out" "$dir/cli.err" | cut -c1-150)"
}
case_8250() { refusedOn8250 8250 no /dev/ttyS1; }
case_wine_8250() { refusedOn8250 wine-8250 yes COM2; }

case_wine_ftdi() { correctedThroughFtdi wine-ftdi yes; }

case_package() {
  correctedThroughFtdi package yes || return 1
  expect "the node is $(cat "$dir/node.stat"), not group dialout, mode 660" [ "$(cat "$dir/node.stat")" = "dialout 660" ]
  expect "udev did not set ID_MM_DEVICE_IGNORE=1" grep -q 'ID_MM_DEVICE_IGNORE=1' "$dir/udev.info"
  expect "udev did not tag the node uaccess" grep -Eq '^(G|Q): uaccess|TAGS=.*:uaccess:' "$dir/udev.info"
  expect "no /dev/serial/by-id link" grep -q . "$dir/by-id"
  expect "--list-ports does not name the adapter from its USB strings" grep -q 'QEMU USB SERIAL' "$dir/list.out"
  expect "the record's port is $(recordField "$dir/record.jsonl" porta), not the by-id link" \
    grep -q '"porta":"/dev/serial/by-id/' "$dir/record.jsonl"
  note="$(cat "$dir/node.stat"); /dev/serial/by-id/$(head -n 1 "$dir/by-id")"
}

case_cdc_acm() {
  startSim sim --version v4.30z || return 1
  local sim=${simPids[-1]}
  uart "$(cat "$dir/sim.port")"
  bootGuest cdc-acm no
  waitGuest || return 1
  stopSim "$sim" || true
  expect "--list-ports does not show ttyACM0 with cdc_acm" grep -q 'ttyACM0.*cdc_acm\|cdc_acm.*ttyACM0' "$dir/list.out"
  expect "pinpadfix-cli exited with $(cliRc), not 2 (already corrected)" [ "$(cliRc)" = 2 ]
  expect "the identification is not from /dev/ttyACM0" grep -q 'Pinpad detectado na porta /dev/ttyACM0' "$dir/cli.out"
  expect "pinpad-sim was not asked GIN" simSays sim "commands: OPN GIN"
  note="$(grep -m1 ttyACM0 "$dir/list.out" | tr -s ' ' | cut -c1-110)"
}

case_unplug() {
  startSim sim --pace --reboot-after-load 500 --expect "$expected" || return 1
  local sim=${simPids[-1]} simStatus=0
  ftdi "$(cat "$dir/sim.port")"
  bootGuest unplug no
  if waitFile "$dir/unplug-now" 120; then
    monitor "device_del ftdi0"
    waitFile "$dir/replug-now" 60 && monitor "device_add usb-serial,id=ftdi0,bus=xhci.0,chardev=u0"
  fi
  waitGuest || return 1
  stopSim "$sim" || simStatus=$?
  local runLog
  runLog=$(ls "$dir"/state/pinpadfix/runs/*.txt 2>/dev/null | head -n 1)
  expect "pinpadfix-cli exited with $(cliRc), not 4" [ "$(cliRc)" = 4 ]
  expect "no \"Pinpad Desconectado\"" grep -q 'Pinpad Desconectado' "$dir/cli.out" "$dir/cli.err"
  expect "no whole record line with a motivo" recordField "$dir/record.jsonl" motivo
  expect "the run log does not say at which byte" grep -Eq '\([0-9.]+ de [0-9.]+ bytes\)' "$runLog"
  expect "the adapter did not come back on another node while the old one was held" \
    grep -q ttyUSB1 "$dir/nodes.after-replug"
  expect "--watch did not correct it on /dev/ttyUSB1 ($(recordField "$dir/watch/record.jsonl" porta): $(recordField "$dir/watch/record.jsonl" motivo))" \
    [ "$(recordField "$dir/watch/record.jsonl" porta) $(recordField "$dir/watch/record.jsonl" resultado)" = "/dev/ttyUSB1 corrigido" ]
  expect "--watch's load did not reach pinpad-sim byte for byte: $(grep '^package:' "$dir/sim.out")" [ "$simStatus" = 0 ]
  note="exit $(cliRc), motivo \"$(recordField "$dir/record.jsonl" motivo)\", $(recordField "$dir/record.jsonl" bytes_confirmados) bytes confirmed; after replug: $(tr '\n' ' ' <"$dir/nodes.after-replug")--watch: $(recordField "$dir/watch/record.jsonl" resultado 2>/dev/null || echo 'no record')"
}

# ---- The table -------------------------------------------------------------------------

failed=0
while read -r name needsRoot description; do
  [[ -n $name ]] || continue
  if (($#)) && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  dir=$out/run/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  problems=() note=
  caseStart=$SECONDS
  skip='' rootNote='' ready=1 devices=()
  if [[ $needsRoot == yes ]]; then
    if ! prepareRoot "$name" >"$dir/skip" 2>"$dir/root.err"; then
      problems+=("the Debian root could not be made: $(tail -n 3 "$dir/root.err" | tr '\n' ' ')")
      ready=0
    fi
    skip=$(cat "$dir/skip")
  fi
  if [[ -n $skip ]]; then
    printf 'SKIP  %-13s %s\n' "$name" "$skip"
    continue
  fi
  if ((ready)) && ! "case_${name//-/_}" >"$dir/case.log" 2>&1; then
    problems+=("$(tail -n 5 "$dir/case.log" | tr '\n' ' ')")
  fi
  stopAll; simPids=()
  took=$((SECONDS - caseStart))
  xfail=0
  if [[ " ${PINPADFIX_GUEST_XFAIL:-} " == *" $name "* ]]; then xfail=1; fi
  if ((${#problems[@]})); then
    if ((xfail)); then verdict=XFAIL; else verdict=FAIL; failed=1; fi
    printf '%-5s %-13s %4d s  %s\n' "$verdict" "$name" "$took" "$description"
    printf '        %s\n' "${problems[@]}"
  else
    if ((xfail)); then verdict=XPASS; else verdict=ok; fi
    printf '%-5s %-13s %4d s  %s\n' "$verdict" "$name" "$took" "$description"
  fi
  if [[ -n $note ]]; then printf '        %s\n' "$note"; fi
  if [[ -n $rootNote ]]; then printf '        %s\n' "$rootNote"; fi
done <<<"$cases"
echo "guest stage: $((SECONDS - stageStart)) s in all"
exit $failed
