#!/usr/bin/env bash
# Checks what udev makes of the serial-port rule, without a device and without changing the
# machine: in a mount namespace of its own, over empty /run, /dev and /sys, it builds the
# sysfs entries of one USB serial port per case and runs `udevadm test` on it. A port of a
# pinpad's USB (cdc_acm) or of a common USB-serial adapter must come out with
# ID_MM_DEVICE_IGNORE=1 and the uaccess tag; a port of a modem's driver must not.
#
#   packaging/test-udev-rule.sh [RULE]   RULE: a rules file to test (placed under /run, where
#                                        it takes the place of an installed one); without
#                                        it, the installed rule is tested
# Needs root (for the namespace) and udevadm. Exit 77: cannot run here.
set -euo pipefail
name=60-pinpadfix.rules

if [[ ${1:-} != --inside ]]; then
  if [[ $(id -u) -ne 0 ]] || ! command -v udevadm >/dev/null || ! command -v unshare >/dev/null; then
    echo "needs root, udevadm and unshare" >&2
    exit 77
  fi
  rule=
  if [[ -n ${1:-} ]]; then rule=$(realpath "$1"); fi
  # --propagation unchanged: unshare would make / private itself and fail where it cannot
  # (a chroot whose / is no mount point); the check below says so and skips instead.
  exec unshare --mount --propagation unchanged "$(realpath "$0")" --inside "$rule"
fi
rule=${2:-}

# Nothing mounted here is seen outside this namespace; udevadm test writes its records into
# the empty /run and /dev and reads the made-up devices from the empty /sys.
# Where the root's propagation cannot be changed (a chroot whose root is no mount point, a
# container without the right), nothing can be mounted here without being seen outside.
if ! mount --make-rprivate / 2>/dev/null; then
  echo "cannot make the mounts of this namespace private here" >&2
  exit 77
fi
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /dev
mount -t tmpfs tmpfs /sys
if [[ -n $rule ]]; then
  mkdir -p /run/udev/rules.d
  cp "$rule" "/run/udev/rules.d/$name"
fi
# The entries below are plain files in a tmpfs, not the kernel's sysfs.
export SYSTEMD_DEVICE_VERIFY_SYSFS=0
mkdir -p /sys/class/tty /sys/bus/usb/drivers /sys/bus/usb-serial/drivers

# Makes the sysfs entries of a USB device on port N whose interface is bound to DRIVER and
# whose serial port is KERNEL (ttyACM*: the port hangs off the interface; ttyUSB*: off the
# usb-serial port device, as the kernel lays them out). Prints the tty device's path.
usb_serial_port() {
  local n=$1 driver=$2 kernel=$3
  local dev=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-$n
  local iface=$dev/1-$n:1.0 parent tty
  mkdir -p "$iface" "/sys/bus/usb/drivers/$driver" "/sys/bus/usb-serial/drivers/$driver"
  ln -s /sys/bus/usb "$dev/subsystem"
  printf 'DEVTYPE=usb_device\nDRIVER=usb\n' >"$dev/uevent"
  ln -s /sys/bus/usb "$iface/subsystem"
  ln -s "/sys/bus/usb/drivers/$driver" "$iface/driver"
  printf 'DEVTYPE=usb_interface\nDRIVER=%s\n' "$driver" >"$iface/uevent"
  parent=$iface
  if [[ $kernel == ttyUSB* ]]; then
    parent=$iface/$kernel
    mkdir -p "$parent"
    ln -s /sys/bus/usb-serial "$parent/subsystem"
    ln -s "/sys/bus/usb-serial/drivers/$driver" "$parent/driver"
    printf 'DRIVER=%s\n' "$driver" >"$parent/uevent"
  fi
  tty=$parent/tty/$kernel
  mkdir -p "$tty"
  ln -s /sys/class/tty "$tty/subsystem"
  printf 'MAJOR=188\nMINOR=%d\nDEVNAME=%s\n' "$n" "$kernel" >"$tty/uevent"
  printf '188:%d\n' "$n" >"$tty/dev"
  ln -s "$tty" "/sys/class/tty/$kernel"
  echo "$tty"
}

# driver      port      set up for the correction
cases="
cdc_acm       ttyACM0   yes
ftdi_sio      ttyUSB0   yes
pl2303        ttyUSB1   yes
cp210x        ttyUSB2   yes
ch341         ttyUSB3   yes
option        ttyUSB4   no
qcserial      ttyUSB5   no
"
failures=0
n=0
while read -r driver kernel expected; do
  [[ -n $driver ]] || continue
  n=$((n + 1))
  tty=$(usb_serial_port "$n" "$driver" "$kernel")
  out=$(udevadm test --action=add "$tty" 2>&1) || { echo "$out"; exit 1; }
  if grep -q "$name:" <<<"$out"; then
    grep "$name:" <<<"$out"
    echo "FAIL: udev complains about $name"
    exit 1
  fi
  grep -q "Reading rules file: .*/$name\$" <<<"$out" || { echo "FAIL: udev did not read $name"; exit 1; }
  ignored=no tagged=no
  grep -qx 'ID_MM_DEVICE_IGNORE=1' <<<"$out" && ignored=yes
  grep -q '^TAGS=.*:uaccess:' <<<"$out" && tagged=yes
  if [[ $ignored == "$expected" && $tagged == "$expected" ]]; then
    echo "ok   $driver $kernel: ModemManager ignores it: $ignored, uaccess: $tagged"
  else
    echo "FAIL $driver $kernel: ModemManager ignores it: $ignored, uaccess: $tagged (expected $expected)"
    failures=$((failures + 1))
  fi
done <<<"$cases"
exit $((failures > 0))
