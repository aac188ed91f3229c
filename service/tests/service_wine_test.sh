#!/usr/bin/env bash
# Brisvane.exe under Wine's real service manager, in a fresh prefix: the
# install switches and the registration they make, the description, a start
# by hand, the service run with every control request, ticks while paused,
# the start line of every run. Dialogs are left to service_dialog_wine_test.sh; every run here
# is silent or shows none.
# Usage: service_wine_test.sh <Brisvane.exe> <svcctl.exe> <scripts folder>
set -uo pipefail
. "$(dirname "$0")/service_wine_common.sh"
runs=0
brisvane() {
  runs=$((runs + 1))
  WINEDEBUG=${trace:-$WINEDEBUG} bv_as_wine_user timeout 60 \
    wine 'C:\Program Files\Backup\Brisvane.exe' "$@"
}
hex_of() { printf '%s' "$1" | iconv -f UTF-8 -t GBK | od -An -tx1 | tr -d ' \n'; }
state_of() { sed -n 's/^status \(state=[0-9]*\).*/\1/p'; }

# Log file names come from the short date; the zh_CN default holds slashes.
bv_as_wine_user wine reg add 'HKCU\Control Panel\International' /v sShortDate /d yyyy-M-d /f \
  >/dev/null 2>&1

registration='type=0x10
start=2
error=1
path="C:\Program Files\Backup\Brisvane.exe"
account=LocalSystem
display=ZelmDataBackup
group=
deps='
version=${BV_VERSION:?the product version, set by ctest}
install_description=$(hex_of "Nobrel单机版 V$version！ tel 5550199.")00
start_description=$(hex_of "Nobrel单机版 V$version tel 5550199.")00

# --- Install switches ----------------------------------------------------
for arguments in "-Install -silent" "/INSTALL /SILENT" "/install /silent" \
                 "/uninstall /install /silent"; do
  # shellcheck disable=SC2086
  brisvane $arguments
  check "$arguments: exit code" 0 "$?"
  check "$arguments: registration" "$registration" "$(svcctl qc ZelmDataBackup)"
  check "$arguments: description" "type=1
$install_description" "$(svcctl description ZelmDataBackup)"
  brisvane /uninstall /silent
  check "$arguments, then /uninstall /silent: exit code" 0 "$?"
  check "$arguments, then /uninstall /silent: removed" "svcctl: OpenServiceA failed: 1060" \
    "$(svcctl status ZelmDataBackup)"
done
check "the install description holds the full-width ！ as A3 A1" yes \
  "$(case $install_description in *a3a1*) echo yes ;; esac)"

# --- A start by hand -----------------------------------------------------
trace=fixme-all brisvane /installnow 2>"$tools/installnow.err" >/dev/null
check "/installnow: exit code" 0 "$?"
check "/installnow: registers nothing" "svcctl: OpenServiceA failed: 1060" \
  "$(svcctl status ZelmDataBackup)"
check "/installnow: the dispatcher's error goes to the event log" 1 \
  "$(grep -c 'err:eventlog:ReportEventW' "$tools/installnow.err")"

# --- The service run -----------------------------------------------------
brisvane /install /silent
check "install for the service run" "$registration" "$(svcctl qc ZelmDataBackup)"
runs=$((runs + 1))  # the service's own run
status=$(svcctl start ZelmDataBackup)
check "start reaches running" \
  "status state=4 accepted=7 type=0x10 exit=0 specific=0 checkpoint=0 waithint=5000" "$status"
check "the description holds the start text" "type=1
$start_description" "$(svcctl description ZelmDataBackup)"

for step in "2 state=7 pause" "4 state=7 interrogate-paused" "3 state=4 continue" \
            "4 state=4 interrogate-running" "128 state=4 user-code" "2 state=7 pause-again" \
            "3 state=4 continue-again"; do
  read -r code expected name <<<"$step"
  output=$(svcctl control ZelmDataBackup "$code")
  check "$name ($code): state" "$expected" "$(state_of <<<"$output")"
  check "$name ($code): status fields" "accepted=7 type=0x10 exit=0 specific=0 checkpoint=0 waithint=5000" \
    "$(sed -n 's/^status state=[0-9]* //p' <<<"$output")"
done

# Ticks go on while paused: a backup requested now is taken at once.
check "pause before the backup request" "state=7" \
  "$(svcctl control ZelmDataBackup 2 | state_of)"
# A backup needs a pair; the order is taken once the file has settled (2 s).
bv_as_wine_user mkdir -p "$app/src"
printf '[bak_config]\r\nlastdate=2004-1-1\r\nnow_bak=1\r\n[bak_dir]\r\ndir1=%s\r\nto_dir1=%s\r\n' \
  'C:\Program Files\Backup\src' 'C:\Program Files\Backup\dst' |
  bv_as_wine_user tee "$app/jdbak.ini" >/dev/null
# lastdate comes at the tick after the backup has ended.
for i in $(seq 100); do
  tr -d '\r' <"$app/jdbak.ini" | grep -q -x "lastdate=$(date +%Y-%-m-%-d)" && break
  sleep 0.1
done
check "a paused service still takes the backup request" \
  "lastdate=$(date +%Y-%-m-%-d)" "$(tr -d '\r' <"$app/jdbak.ini" | grep -e now_bak -e lastdate)"
check "still paused after the backup" "state=7" "$(svcctl status ZelmDataBackup | state_of)"
check "continue after the backup" "state=4" "$(svcctl control ZelmDataBackup 3 | state_of)"

output=$(svcctl stop-and-exit ZelmDataBackup)
check "stop reaches stopped" "state=1" "$(state_of <<<"$output")"
check "stop ends the process" "process=ended" "$(grep '^process=' <<<"$output")"

brisvane /uninstall /silent
check "final uninstall" "svcctl: OpenServiceA failed: 1060" "$(svcctl status ZelmDataBackup)"

# --- The start line of every run ---------------------------------------------
log="$app/Log/$(date +%Y-%-m-%-d).log"
count=$(iconv -f GBK -t UTF-8 "$log" 2>/dev/null | grep -c -F "] Nobrel单机版 V$version tel 5550199. 服务启动!")
check "every run wrote its start line to $(basename "$log")" "$runs" "$count"

checks_done
