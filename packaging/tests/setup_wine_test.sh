#!/usr/bin/env bash
# The Windows setup program under Wine, from end to end in one prefix:
#  1. a silent install into C:\Program Files\Brisvane registers the service
#     with the quoted path, leaves it running, and puts the sample jdbak.ini;
#  2. a backup asked for with now_bak completes;
#  3. a build with another version installed over it keeps jdbak.ini and Log
#     byte for byte and leaves the new program running;
#  4. a silent uninstall leaves no service and no programs, and keeps
#     jdbak.ini and Log;
#  5. an install into a folder named with /D= works as well.
# Usage: setup_wine_test.sh <setup.exe> <its version> <setup.exe of another
#        version> <that version> <svcctl.exe> <scripts folder>
set -uo pipefail
setup=$1
version=$2
upgrade_setup=$3
upgrade_version=$4
svcctl_exe=$5
scripts=$6
. "$scripts/wine-common.sh"
. "$scripts/../tests/checks.sh"
"$scripts/wine-prefix.sh" || exit 1

prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
saved=$(mktemp -d)
sleeper=""
cleanup() {
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  bv_drop_prefix "$prefix"
  rm -rf "$saved"
}
trap cleanup EXIT
tools="$prefix/drive_c/bvtest"
bv_as_wine_user mkdir -p "$tools"
bv_copy_for_wine_user "$setup" "$upgrade_setup" "$svcctl_exe" "$tools/"
# Away from any folder that holds a program named like a Wine tool.
cd "$prefix/drive_c" || exit 1

wine_run() { bv_as_wine_user timeout 120 wine "$@" 2>&1 | tr -d '\r'; }
svcctl() { wine_run 'C:\bvtest\svcctl.exe' "$@"; }
state_of() { sed -n 's/^status \(state=[0-9]*\).*/\1/p'; }
path_of() { svcctl qc ZelmDataBackup | grep '^path='; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisvane'
registered() {  # registered <value name>: the value in Add/Remove Programs' key
  wine_run reg query "$uninstall_key" /v "$1" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
files_in() { (cd "$1" && LC_ALL=C ls -A | tr '\n' ' ' | sed 's/ $//'); }
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
# Every file of folder $1 (a copy made earlier) is a prefix of the same file
# in folder $2: kept byte for byte, with lines added after.
log_kept() {
  local f result=kept
  for f in "$1"/*; do
    cmp -s -n "$(stat -c %s "$f")" "$f" "$2/$(basename "$f")" || result="changed: $(basename "$f")"
  done
  echo "$result"
}
# NSIS' uninstaller runs a copy of itself from the temporary folder and
# returns at once; it is done when its own file is gone.
# What svcctl says of the service once it has answered that there is none, or
# its last answer after ten seconds: the uninstaller's last steps run in a copy
# of itself that Wine may still be ending, and a query meanwhile can come back
# empty.
status_once_gone() {
  local out=""
  for _ in $(seq 50); do
    out=$(svcctl status ZelmDataBackup)
    [ "$out" = "svcctl: OpenServiceA failed: 1060" ] && break
    sleep 0.2
  done
  echo "$out"
}
wait_gone() {
  for _ in $(seq 300); do
    [ -e "$1" ] || return 0
    sleep 0.1
  done
  return 1
}

# Wine ends a prefix's services once its last ordinary program has exited.
bv_as_wine_user wine 'C:\bvtest\svcctl.exe' sleep &
sleeper=$!
sleep 2

# --- 1. Silent install ---------------------------------------------------------
app="$prefix/drive_c/Program Files/Brisvane"
wine_run "C:\\bvtest\\$(basename "$setup")" /S >/dev/null
check "install: exit code" 0 "$?"
check "install: registered with the quoted path" 'path="C:\Program Files\Brisvane\Brisvane.exe"' "$(path_of)"
check "install: automatic start" "start=2" "$(svcctl qc ZelmDataBackup | grep '^start=')"
check "install: running" "state=4" "$(svcctl status ZelmDataBackup | state_of)"
check "install: the files" "Brisvane.exe Log jdbak.ini uninstall.exe update.exe" \
  "$(files_in "$app")"
check "install: the sample jdbak.ini ends its lines in CR LF" "yes" \
  "$(grep -q '^; Brisvane settings.*'$'\r''$' "$app/jdbak.ini" && echo yes)"
check "install: Add/Remove Programs" "Brisvane $version \"C:\\Program Files\\Brisvane\\uninstall.exe\" /S" \
  "$(registered DisplayName) $(registered DisplayVersion) $(registered QuietUninstallString)"

# --- 2. A backup on request ----------------------------------------------------
data="$prefix/drive_c/data"
bv_as_wine_user mkdir -p "$data/文档/子目录" "$data/backup"
printf 'report' | bv_as_wine_user tee "$data/文档/报告.txt" >/dev/null
printf 'deep' | bv_as_wine_user tee "$data/文档/子目录/deep.txt" >/dev/null
# The scheduled minute is half a day away, so only the request backs up.
{
  printf '; the user'"'"'s own settings\r\n[bak_config]\r\nnow_bak=1\r\ntime=%s\r\n' \
    "$(date -d '+12 hours' +%H:%M:00)"
  printf '[bak_dir]\r\n'
  gbk 'dir1=C:\data\文档'
  printf '\r\nto_dir1=C:\\data\\backup\r\n'
} | bv_as_wine_user tee "$app/jdbak.ini" >/dev/null
log="$app/Log/$(date +%Y-%-m-%-d).log"
for _ in $(seq 100); do
  grep -q -F "$(gbk '备份完成!')" "$log" 2>/dev/null && break
  sleep 0.2
done
check "backup: the copies" "report deep" \
  "$(cat "$data/backup/文档/报告.txt") $(cat "$data/backup/文档/子目录/deep.txt")"
check "backup: now_bak is gone" "" "$(grep now_bak "$app/jdbak.ini")"

# --- 3. Upgrade ----------------------------------------------------------------
cp -a "$app/jdbak.ini" "$app/Log" "$saved/"
wine_run "C:\\bvtest\\$(basename "$upgrade_setup")" /S >/dev/null
check "upgrade: exit code" 0 "$?"
check "upgrade: jdbak.ini kept byte for byte" "" "$(cmp "$saved/jdbak.ini" "$app/jdbak.ini" 2>&1)"
check "upgrade: Log kept byte for byte" "kept" "$(log_kept "$saved/Log" "$app/Log")"
check "upgrade: same registration" 'path="C:\Program Files\Brisvane\Brisvane.exe"' "$(path_of)"
check "upgrade: running" "state=4" "$(svcctl status ZelmDataBackup | state_of)"
check "upgrade: the new program started" 1 \
  "$(iconv -f GBK -t UTF-8 "$log" | grep -c -F "Nobrel单机版 V$upgrade_version tel 5550199. 服务启动!")"
check "upgrade: Add/Remove Programs shows the new version" "$upgrade_version" \
  "$(registered DisplayVersion)"

# --- 4. Silent uninstall -------------------------------------------------------
rm -rf "$saved"/*
cp -a "$app/jdbak.ini" "$app/Log" "$saved/"
wine_run 'C:\Program Files\Brisvane\uninstall.exe' /S >/dev/null
wait_gone "$app/uninstall.exe"
check "uninstall: no service" "svcctl: OpenServiceA failed: 1060" "$(status_once_gone)"
check "uninstall: no programs, jdbak.ini and Log kept" "Log jdbak.ini" "$(files_in "$app")"
check "uninstall: jdbak.ini kept byte for byte" "" "$(cmp "$saved/jdbak.ini" "$app/jdbak.ini" 2>&1)"
check "uninstall: Log kept" "kept" "$(log_kept "$saved/Log" "$app/Log")"
check "uninstall: gone from Add/Remove Programs" "" "$(registered DisplayName)"

# --- 5. A folder chosen on the command line -----------------------------------
# NSIS takes /D= last and unquoted, blanks included. Wine would quote an
# argument with a blank, so the command line goes through cmd as typed.
wine_run cmd /c "C:\\bvtest\\$(basename "$setup") /S /D=C:\\Backup Tools\\Brisvane" >/dev/null
check "/D=: exit code" 0 "$?"
chosen="$prefix/drive_c/Backup Tools/Brisvane"
check "/D=: the files" "Brisvane.exe Log jdbak.ini uninstall.exe update.exe" "$(files_in "$chosen")"
check "/D=: registered with the quoted path" 'path="C:\Backup Tools\Brisvane\Brisvane.exe"' "$(path_of)"
check "/D=: running" "state=4" "$(svcctl status ZelmDataBackup | state_of)"
check "/D=: the first folder's jdbak.ini is untouched" "" "$(cmp "$saved/jdbak.ini" "$app/jdbak.ini" 2>&1)"
wine_run 'C:\Backup Tools\Brisvane\uninstall.exe' /S >/dev/null
wait_gone "$chosen/uninstall.exe"
check "/D=: uninstall" "svcctl: OpenServiceA failed: 1060|Log jdbak.ini" \
  "$(status_once_gone)|$(files_in "$chosen")"

checks_done
