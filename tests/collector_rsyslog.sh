#!/usr/bin/env bash
# The system-log entries of real runs, collected as a chain collects them, read back by
# --report: two real rsyslogd (Debian's package rsyslog), a client whose /dev/log the runs
# write to and a server it forwards to over TCP, in a network namespace of their own (only
# loopback) and a mount namespace where /dev/log is the client's socket. pinpadfix-cli runs
# against pinpad-sim three times: a pinpad corrected, a load that fails, and a corrected
# pinpad on a machine whose name holds markup, an escape sequence and a non-ASCII letter.
# The server keeps our entries in a file per PC, as docs/it.md shows, and all it gets in
# three of rsyslog's file templates (its default, RFC 5424 and the traditional one); --report
# over each gives the same CSV rows as the runs' own record file (every field whole), its
# text escapes the machine's name, and the other lines there are counted, never shown.
#
#   tests/collector_rsyslog.sh PINPADFIX_CLI PINPAD_SIM
#
# Exit 77 (ctest's skip), with one line, without rsyslogd, root or the namespaces.
set -euo pipefail
cli=$1
sim=$2
rsyslogd=${PINPADFIX_RSYSLOGD:-/usr/sbin/rsyslogd}
skip() {
  echo "SKIP: $*"
  exit 77
}
[[ -x $rsyslogd ]] || skip "no $rsyslogd (scripts/test.sh installs Debian's package rsyslog)"
[[ $(id -u) == 0 ]] || skip "needs root for its mount namespace"
unshare -n -m -u sh -c 'mount -t tmpfs none /mnt && ip link set lo up' 2>/dev/null ||
  skip "no network, mount and host-name namespaces here"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/client" "$work/server/all" "$work/server/remote" "$work/records"

# What runs inside the namespaces: $1 the work folder, then the programs.
inside=$(cat <<'INSIDE'
set -euo pipefail
work=$1 cli=$2 sim=$3 rsyslogd=$4
ip link set lo up
printf '%s' loja01 >/proc/sys/kernel/hostname
# A /dev of our own, with the devices a run needs and the pseudo-terminals; /dev/log comes
# below.
mkdir -p "$work/dev"
mount --rbind /dev "$work/dev"
mount -t tmpfs -o mode=755 pinpadfix-collector-dev /dev
for name in null zero full random urandom tty; do
  if [ -e "$work/dev/$name" ]; then : >"/dev/$name"; mount --bind "$work/dev/$name" "/dev/$name"; fi
done
mkdir /dev/pts
mount --rbind "$work/dev/pts" /dev/pts
# The pseudo-terminals' multiplexer of that devpts (a bound /dev/ptmx would look for its
# devpts beside the machine's own /dev).
ln -s pts/ptmx /dev/ptmx

# The forwarding as docs/it.md shows it: the client forwards our entries over TCP, the server
# keeps them in a file per PC; messages up to 64 KiB on both (an entry takes up to rsyslog's
# default 8 KiB, and the forwarding adds the PC's name to it). Besides, the server writes
# all it gets (its own lines too) in three of rsyslog's templates.
cat >"$work/server/rsyslog.conf" <<EOF
global(workDirectory="$work/server" maxMessageSize="64k")
module(load="imtcp")
input(type="imtcp" address="127.0.0.1" port="10514")
template(name="pinpadfixByHost" type="string" string="$work/server/remote/%HOSTNAME:::secpath-replace%.log")
if \$programname == "pinpadfix" then action(type="omfile" dynaFile="pinpadfixByHost")
*.* action(type="omfile" file="$work/server/all/default.log")
*.* action(type="omfile" file="$work/server/all/rfc5424.log" template="RSYSLOG_SyslogProtocol23Format")
*.* action(type="omfile" file="$work/server/all/traditional.log" template="RSYSLOG_TraditionalFileFormat")
EOF
cat >"$work/client/rsyslog.conf" <<EOF
global(workDirectory="$work/client" maxMessageSize="64k")
module(load="imuxsock" SysSock.Name="$work/client/log")
if \$programname == "pinpadfix" then action(type="omfwd" target="127.0.0.1" port="10514" protocol="tcp")
EOF
"$rsyslogd" -n -f "$work/server/rsyslog.conf" -i "$work/server/pid" >"$work/server/out" 2>&1 &
server=$!
sleep 0.5
"$rsyslogd" -n -f "$work/client/rsyslog.conf" -i "$work/client/pid" >"$work/client/out" 2>&1 &
client=$!
stop() { kill "$client" "$server" 2>/dev/null || true; wait 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq 50); do [ -S "$work/client/log" ] && break; sleep 0.1; done
: >/dev/log
mount --bind "$work/client/log" /dev/log

# A line of ours that carries no record (as a technician's logger would), which also tells
# when the chain is up.
for _ in $(seq 50); do
  logger -u /dev/log -t pinpadfix "collector-test ready" 2>/dev/null || true
  grep -q "collector-test" "$work/server/all/default.log" 2>/dev/null && break
  sleep 0.2
done
grep -q "collector-test" "$work/server/all/default.log" ||
  { echo "FAIL: the chain of two rsyslogd never delivered"; cat "$work"/*/out; exit 1; }

export PINPADFIX_ALLOW_STAND_IN=1
run() {  # EXPECTED-EXIT-CODE MACHINE-NAME SIM-OPTIONS...
  local expected=$1 hostname=$2
  shift 2
  "$sim" --path-file "$work/sim.path" "$@" >"$work/sim.out" 2>&1 &
  local simulator=$!
  for _ in $(seq 50); do [ -s "$work/sim.path" ] && break; sleep 0.1; done
  [ -s "$work/sim.path" ] || { echo "FAIL: pinpad-sim did not start"; cat "$work/sim.out"; exit 1; }
  local port code=0
  port=$(cat "$work/sim.path")
  rm -f "$work/sim.path"
  unshare -u sh -c 'printf "%s" "$1" >/proc/sys/kernel/hostname; shift; exec "$@"' sh "$hostname" \
    "$cli" --port "$port" --no-run-log --record "$work/records/loja.jsonl" >"$work/cli.out" 2>&1 || code=$?
  kill "$simulator" 2>/dev/null || true
  wait "$simulator" 2>/dev/null || true
  if [ "$code" != "$expected" ]; then echo "FAIL: pinpadfix-cli ended with $code, not $expected"; cat "$work/cli.out"; exit 1; fi
}
run 0 loja01-caixa1 --exit-after-eot
run 4 loja01-caixa2 --handshake none
run 0 "$(printf 'caix\303\243"><img src=x onerror=alert(1)>\033[2J')" --exit-after-eot
for _ in $(seq 50); do
  [ "$(grep -c '@cee:' "$work/server/all/default.log")" -ge 3 ] && break
  sleep 0.2
done
INSIDE
)
unshare -n -m -u --propagation private bash -c "$inside" inside "$work" "$cli" "$sim" "$rsyslogd"

failures=0
checks=0
check() {  # WHAT CONDITION...
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
"$cli" --report "$work/records/loja.jsonl" --csv >"$work/records.csv"
check "the runs' record file has the three runs" test "$(($(wc -l <"$work/records.csv") - 1))" = 3
for file in all/default all/rfc5424 all/traditional remote/loja01; do
  "$cli" --report "$work/server/$file.log" --csv >"$work/csv" 2>"$work/err"
  check "$file.log: the same CSV rows as the record file, every field whole" cmp -s "$work/records.csv" "$work/csv"
  check "$file.log: lines that are no entry of ours counted" grep -q "linhas de outros programas (ignoradas): [1-9]" "$work/err"
done
COLUMNS=200 "$cli" --report "$work/server/all/default.log" >"$work/report.txt"
check "the text report counts the three runs" grep -q "^Relatório: 3 execuções em 3 máquinas" "$work/report.txt"
check "two pinpads corrected" grep -qE "^ +2 pinpads corrigidos" "$work/report.txt"
check "one failure" grep -qE "^ +1 falha " "$work/report.txt"
check "the hostile machine's name escaped, whole" grep -qF 'caixã"><img src=x onerror=alert(1)>\x1B[2J' "$work/report.txt"
check "no escape byte in the report" test "$(grep -c $'\033' "$work/report.txt")" = 0
check "no other line shown" test "$(grep -c "collector-test\|rsyslogd" "$work/report.txt")" = 0
"$cli" --report "$work/server/remote" --html "$work/page.html" >/dev/null
check "the page escapes the name for HTML" grep -qF 'caixã&quot;&gt;&lt;img src=x onerror=alert(1)&gt;\x1B[2J' "$work/page.html"
if ((failures > 0)); then
  for file in "$work"/server/*/*.log; do echo "== $file"; cut -c1-400 "$file"; done
  cat "$work/report.txt"
fi
echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
