# The guest's side of a case of scripts/guest.sh, run by scripts/guest/init as
#   sh in-guest.sh CASE
# with the repository at /repo (read-only) and the case's folder at /case, where it leaves
# what the host then judges: cli.out and cli.err (pinpadfix-cli's standard streams), cli.rc,
# record.jsonl, state/ (the run logs) and whatever the case adds. Files named *-now are
# signals to the host, which watches the folder (unplug-now, replug-now).
set -u
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
export PINPADFIX_ALLOW_STAND_IN=1 XDG_STATE_HOME=/case/state
cli=/repo/build-ci/pinpadfix-cli
name=$1

waitFor() {  # PATH SECONDS
  i=0
  while [ ! -e "$1" ] && [ "$i" -lt $(($2 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "$1" ] || { echo "no $1 after $2 s"; ls "$(dirname "$1")"; dmesg | tail -n 20; exit 1; }
}
waitForText() {  # FILE TEXT SECONDS
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null && [ "$i" -lt $(($3 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  grep -q "$2" "$1" 2>/dev/null || { echo "no \"$2\" in $1 after $3 s"; exit 1; }
}
latency() { cat /sys/bus/usb-serial/devices/"$1"/latency_timer; }
# pinpadfix-cli with the arguments given, its streams and exit code into the case's folder.
runCli() {
  "$cli" --record /case/record.jsonl "$@" >/case/cli.out 2>/case/cli.err
  echo $? >/case/cli.rc
}

case $name in
  ftdi)
    modprobe xhci_pci; modprobe ftdi_sio
    # The driver adds the attribute after the node.
    waitFor /sys/bus/usb-serial/devices/ttyUSB0/latency_timer 20
    # The common chips' own default, which the program must lower and give back.
    echo 16 >/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
    latency ttyUSB0 >/case/latency.before
    read -r startUp _ </proc/uptime
    runCli --port /dev/ttyUSB0 &
    pid=$!
    # The adapter's latency timer during the load (between its first and last progress line).
    while kill -0 "$pid" 2>/dev/null; do
      if grep -q 'Carga:' /case/cli.err && ! grep -q 'Carga: 100%' /case/cli.err; then
        latency ttyUSB0 >>/case/latency.during
      fi
      sleep 0.2
    done
    wait "$pid"
    read -r endUp _ </proc/uptime
    # The whole run's wall time in the guest (the uptime's 10 ms steps), for the benchmark.
    echo "$startUp $endUp" | awk '{ printf "%.2f\n", $2 - $1 }' >/case/cli.seconds
    latency ttyUSB0 >/case/latency.after
    ;;
  8250)
    runCli --port /dev/ttyS1
    ;;
  cdc-acm)
    # The gadget's end (ttyGS0) is the pinpad's side, relayed to the host's pinpad-sim through
    # ttyS1 at the command protocol's speed; no line speed crosses the USB link. The program
    # is given the port: its scan would also try ttyS1, where the relay reads.
    modprobe dummy_hcd; modprobe g_serial use_acm=1; modprobe cdc_acm
    waitFor /dev/ttyGS0 20
    waitFor /dev/ttyACM0 20
    # Each end is opened once and held: the gadget's tty falls back to its default
    # (canonical, echoing) settings on its last close.
    (
      exec 3<>/dev/ttyS1 4<>/dev/ttyGS0
      stty raw -echo 19200 <&3
      stty raw -echo <&4
      (while :; do cat <&4 >&3; sleep 0.01; done) &
      while :; do cat <&3 >&4; sleep 0.01; done
    ) &
    "$cli" --list-ports >/case/list.out 2>&1
    runCli --port /dev/ttyACM0
    ;;
  unplug)
    modprobe xhci_pci; modprobe ftdi_sio
    waitFor /dev/ttyUSB0 20
    runCli --port /dev/ttyUSB0 &
    pid=$!
    waitForText /case/cli.err 'Carga: 20%' 60
    # A process that holds the node across the unplug, so the adapter comes back on another.
    (trap '' HUP; exec sleep 600 </dev/ttyUSB0) &
    touch /case/unplug-now
    wait "$pid"
    ls /dev/ttyUSB* >/case/nodes.after-unplug 2>&1
    mkdir -p /case/watch
    touch /case/replug-now
    XDG_STATE_HOME=/case/watch "$cli" --watch --resume --record /case/watch/record.jsonl \
      >/case/watch/cli.out 2>/case/watch/cli.err &
    pid=$!
    # --watch runs until it is stopped: long enough for the new node, a load and its check.
    i=0
    while [ "$i" -lt 600 ] && ! grep -q '"resultado"' /case/watch/record.jsonl 2>/dev/null; do
      sleep 0.2; i=$((i + 1))
    done
    ls /dev/ttyUSB* >/case/nodes.after-replug 2>&1
    kill -INT "$pid"
    wait "$pid"
    echo $? >/case/watch/cli.rc
    ;;
  package)
    # In the Debian root: udev as the machine runs it, then the package installed as an
    # administrator would (its postinst makes the rule take effect on the adapter at once).
    /lib/systemd/systemd-udevd --daemon
    udevadm trigger --action=add
    udevadm settle
    waitFor /dev/ttyUSB0 20
    dpkg -i "$(ls /repo/build-package/packages/pinpadfix_*.deb | head -n 1)" >/case/dpkg.out 2>&1 ||
      { echo "dpkg -i failed"; tail -n 5 /case/dpkg.out; exit 1; }
    udevadm settle
    stat -L -c '%G %a' /dev/ttyUSB0 >/case/node.stat
    udevadm info --query=all --name=/dev/ttyUSB0 >/case/udev.info
    ls /dev/serial/by-id/ >/case/by-id 2>&1
    cli=/usr/bin/pinpadfix-cli
    "$cli" --list-ports >/case/list.out 2>&1
    link=/dev/serial/by-id/$(head -n 1 /case/by-id)
    runCli --port "$link"
    ;;
  wine-ftdi | wine-8250)
    if [ "$name" = wine-ftdi ]; then waitFor /dev/ttyUSB0 20; com=COM1; else com=COM2; fi
    export WINEPREFIX=/opt/pinpadfix-wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine maps the executable, which the repository's share (no page cache) cannot give.
    cp /repo/build-windows/pinpadfix-cli.exe /tmp/
    /usr/lib/wine/wine64 /tmp/pinpadfix-cli.exe --port "$com" --record 'Z:\case\record.jsonl' --run-log 'Z:\case\runs' \
      </dev/null >/case/cli.out 2>/case/cli.err
    echo $? >/case/cli.rc
    /usr/lib/wine/wineserver -k 2>/dev/null
    ;;
  *)
    echo "unknown case $name"
    exit 1
    ;;
esac
