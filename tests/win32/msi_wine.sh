#!/usr/bin/env bash
# The installer under Wine, as IT deploys it: a silent per-machine install into a fresh
# prefix, what it leaves there (both programs, the Start-menu shortcut, the Programs and
# Features entry, the event source), a whole correction with the installed pinpadfix-cli.exe
# against pinpad-sim, the event the program reports, and a silent uninstall that leaves no
# file and no registry key of ours. In between, the same package as 1.0.1 installed over it
# (one entry of 1.0.1 after it: the major upgrade) and the 1.0 one again (refused).
#
#   msi_wine.sh MSI BUILD_DIR PINPAD_SIM PACKAGE WORKDIR
# BUILD_DIR holds the executables the MSI was made from. The prefix is WORKDIR/prefix, made
# anew each time; the loaders are the ones scripts/windows.sh puts first on the PATH.
set -uo pipefail
msi=$1 build=$2 sim=$3 package=$4 workdir=$5
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -f $msi ]]; then
  echo "SKIP: no installer at $msi (build the target msi; needs wixl)"
  exit 77
fi
export WINEDEBUG=-all
export WINEPREFIX=$workdir/prefix
# No menu entries of the installed shortcut in this machine's own desktop menus.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Every Wine process with its streams detached: one that inherits ctest's pipe keeps it open.
quiet() { "$@" >/dev/null 2>&1 </dev/null; }
stopWine() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }
trap stopWine EXIT
# reg query's output, without carriage returns; fails when the key or value is not there.
query() { wine reg query "$@" </dev/null 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }

stopWine
rm -rf "$workdir"
mkdir -p "$workdir"
quiet wineboot --init
wineserver -w
quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f
drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/pinpadfix"
# Windows puts a per-machine shortcut in the common Start menu; Wine's installer puts it in
# the user's, whatever ALLUSERS says. Either is the shortcut.
findShortcuts() { find "$drive/ProgramData" "$drive/users" -path '*/Start Menu/Programs/pinpadfix.lnk' 2>/dev/null; }
eventKey='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\pinpadfix'
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
msiWin=$(winepath -w "$msi" 2>/dev/null </dev/null)

echo "== msiexec /i $msiWin /qn"
started=$SECONDS
wine msiexec /i "$msiWin" /qn /l*v "$(winepath -w "$workdir/install.log" 2>/dev/null </dev/null)" \
  >"$workdir/install.out" 2>&1 </dev/null
status=$?
wineserver -w
echo "msiexec exit $status after $((SECONDS - started)) s"
((status == 0)) || fail "the silent install exits $status (see $workdir/install.log)"
for exe in pinpadfix.exe pinpadfix-cli.exe; do
  if ! cmp -s "$build/$exe" "$folder/$exe"; then fail "$folder/$exe is not the built $exe"; fi
done
shortcut=$(findShortcuts | head -1)
[[ -n $shortcut ]] || fail "no Start-menu shortcut pinpadfix.lnk"
ls -l "$folder" "$shortcut" 2>&1 | sed 's/^/  /'
source=$(query "$eventKey" /v EventMessageFile) || fail "no event source $eventKey"
echo "$source" | grep EventMessageFile | sed 's/^/  /'
[[ $source == *'C:\Program Files\pinpadfix\pinpadfix-cli.exe'* ]] ||
  fail "the event source's message file is not the installed pinpadfix-cli.exe: $source"
entry=$(query "$uninstallKey" /s | awk '/^HKEY/ { key = $0 } /DisplayName.*pinpadfix/ { print key }' | head -1)
if [[ -z $entry ]]; then
  fail "no Programs and Features entry named pinpadfix under $uninstallKey"
else
  details=$(query "$entry")
  echo "$details" | grep -E 'DisplayName|DisplayVersion|Publisher|InstallLocation|UninstallString' | sed 's/^/  /'
  grep -q 'DisplayVersion.*REG_SZ[[:space:]]*1\.0' <<<"$details" || fail "the entry's version is not 1.0"
  grep -q 'Publisher.*REG_SZ[[:space:]]*pinpadfix contributors' <<<"$details" || fail "the entry has no publisher"
fi

echo "== a whole correction with the installed pinpadfix-cli.exe"
quiet wine reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "$workdir/pinpad" /f
# The port mapping is read when the wineserver starts.
stopWine
quiet wineserver -p
quiet wine wineboot
bash "$here/correction_wine.sh" cli "$folder/pinpadfix-cli.exe" "$sim" "$package" "$workdir" ||
  fail "the installed pinpadfix-cli.exe did not correct the simulated pinpad"

echo "== the event of a failed run (Wine reports ReportEventW on its debug channel)"
WINEDEBUG=err+eventlog,fixme+advapi wine "$folder/pinpadfix-cli.exe" --port COM7 --no-run-log \
  >"$workdir/event.out" 2>"$workdir/event.err" </dev/null
grep -a 'ReportEventW' "$workdir/event.err" | sed 's/^/  /'
# Error type (0x0001), event 1, two strings: the run's entry for a person, then the record's
# fields as JSON for a collector.
grep -aq 'ReportEventW (.*,0x0001,0x0000,0x00000001,.*,0x0002,' "$workdir/event.err" ||
  fail "no error event 1 with two strings reported"
grep -aq 'err:eventlog:ReportEventW L"interrompido (erro na porta) | porta COM7 | ' "$workdir/event.err" ||
  fail "the event does not carry the run's entry"
grep -aq 'err:eventlog:ReportEventW L"{\\"msg\\":\\"interrompido (erro na porta) | porta COM7 | ' "$workdir/event.err" ||
  fail "the event does not carry the record's JSON as its second string"

# The Programs and Features entries named pinpadfix, one "KEY VERSION" a line.
entries() {
  query "$uninstallKey" /s | awk '/^HKEY/ { key = $0; name = 0 } /DisplayName.*pinpadfix/ { name = 1 }
    /DisplayVersion/ { version = $3 } name && version != "" { print key, version; name = 0; version = "" }'
}
installed=$msiWin
staged=$build/msi-files
if command -v wixl >/dev/null && [[ -f $staged/pinpadfix.wxs ]]; then
  echo "== a newer package over it (major upgrade), then the older one again (refused)"
  # The same package as 1.0.1: the UpgradeCode and the rest as they are.
  mkdir -p "$workdir/newer"
  cp "$staged"/*.exe "$staged"/pinpadfix.ico "$workdir/newer/"
  sed 's/ Version="[0-9.]*"/ Version="1.0.1"/' "$staged/pinpadfix.wxs" >"$workdir/newer/pinpadfix.wxs"
  arch=$(sed -n 's/.*-\(x64\|x86\)\.msi$/\1/p' <<<"$msi")
  (cd "$workdir/newer" && wixl --arch "$arch" -o newer.msi pinpadfix.wxs 2>/dev/null)
  newerWin=$(winepath -w "$workdir/newer/newer.msi" 2>/dev/null </dev/null)
  wine msiexec /i "$newerWin" /qn >/dev/null 2>&1 </dev/null
  status=$?
  echo "msiexec /i 1.0.1: exit $status; entries: $(entries | awk '{ print $NF }' | tr '\n' ' ')"
  ((status == 0)) || fail "the newer package does not install over the older one (exit $status)"
  [[ $(entries | awk '{ print $NF }') == 1.0.1 ]] || fail "not one entry of 1.0.1 after the upgrade: $(entries)"
  wine msiexec /i "$msiWin" /qn >/dev/null 2>&1 </dev/null
  status=$?
  echo "msiexec /i 1.0 over 1.0.1: exit $status; entries: $(entries | awk '{ print $NF }' | tr '\n' ' ')"
  ((status != 0)) || fail "the older package installs over the newer one"
  [[ $(entries | awk '{ print $NF }') == 1.0.1 ]] || fail "the refused downgrade changed the entries: $(entries)"
  cmp -s "$build/pinpadfix-cli.exe" "$folder/pinpadfix-cli.exe" || fail "the upgrade left no pinpadfix-cli.exe"
  installed=$newerWin
  entry=$(entries | awk '{ $NF = ""; sub(/ $/, ""); print }')
else
  echo "(no wixl or staged package: the upgrade is not tried)"
fi

echo "== msiexec /x $installed /qn"
wine msiexec /x "$installed" /qn >"$workdir/uninstall.out" 2>&1 </dev/null
status=$?
echo "msiexec exit $status"
((status == 0)) || fail "the silent uninstall exits $status"
[[ ! -e $folder ]] || fail "$folder is still there: $(ls -A "$folder")"
[[ -z $(findShortcuts) ]] || fail "the shortcut is still there: $(findShortcuts)"
for key in "$eventKey" 'HKLM\Software\pinpadfix' "${entry:-$uninstallKey\\nothing}"; do
  if query "$key" >/dev/null; then fail "$key is still in the registry"; fi
done
# The registry files, written out when the wineserver ends: nothing of ours but the port
# this test mapped.
stopWine
left=$(grep -in pinpadfix "$WINEPREFIX"/*.reg | grep -vF -- "$workdir" | head -5)
[[ -z $left ]] || fail "the registry still names pinpadfix: $left"

((failures == 0)) && echo "PASS: installed, corrected a pinpad, reported its event and uninstalled cleanly"
exit $((failures > 0))
