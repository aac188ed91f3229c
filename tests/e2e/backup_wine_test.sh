#!/usr/bin/env bash
# End to end on Windows: Brisvane.exe installed in Wine's service manager,
# with the Chinese system's own date format (yyyy/M/d, slashes included).
#  1. jdbak.ini with two pairs, one source folder with a Chinese name, and
#     now_bak=1: both folders are mirrored within seconds, lastdate becomes
#     today, now_bak goes, and the log holds the exact code page 936 lines.
#  2. The service paused, a backup scheduled for the coming minute: it runs,
#     and only once.
#  3. The short date format "yyyy. MM. dd." (text after the last field): a
#     backup writes lastdate in it, and a second one asked for after it still
#     runs, as the lastdate written reads back.
# Usage: backup_wine_test.sh <Brisvane.exe> <svcctl.exe> <scripts folder>
set -uo pipefail
. "$(dirname "$0")/../../service/tests/service_wine_common.sh"
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
state_of() { sed -n 's/^status \(state=[0-9]*\).*/\1/p'; }
ini="$app/jdbak.ini"
data="$prefix/drive_c/data"
today_ini=$(date +%Y/%-m/%-d)      # the zh_CN short date, as the service writes it
log="$app/Log/$(date +%Y-%-m-%-d).log"  # the same date made fit for a file name

bv_as_wine_user mkdir -p "$data/文档/子目录" "$data/photos" "$data/backup"
printf 'report' | bv_as_wine_user tee "$data/文档/报告.txt" >/dev/null
printf 'deep' | bv_as_wine_user tee "$data/文档/子目录/deep.txt" >/dev/null
printf 'jpeg' | bv_as_wine_user tee "$data/photos/p1.jpg" >/dev/null
{
  printf '[bak_config]\r\nlastdate=2004/1/1\r\nnow_bak=1\r\n'
  printf '[bak_dir]\r\n'
  gbk 'dir1=C:\data\文档'; printf '\r\n'
  printf 'to_dir1=C:\\data\\backup\r\ndir2=C:\\data\\photos\\\r\nto_dir2=C:\\data\\backup\r\n'
} | bv_as_wine_user tee "$ini" >/dev/null

bv_as_wine_user wine 'C:\Program Files\Backup\Brisvane.exe' /install /silent
check "service runs" "state=4" "$(svcctl start ZelmDataBackup | state_of)"

completions() { grep -c -F "$(gbk ']备份完成!')" "$log" 2>/dev/null; }
for _ in $(seq 100); do
  [ "$(completions)" = 2 ] && break
  sleep 0.2
done
check "both folders mirrored" "report deep jpeg" \
  "$(cat "$data/backup/文档/报告.txt") $(cat "$data/backup/文档/子目录/deep.txt") $(cat "$data/backup/photos/p1.jpg")"
check "lastdate is today, now_bak is gone" "lastdate=$today_ini" \
  "$(tr -d '\r' <"$ini" | grep -e now_bak -e lastdate)"

has_line() {  # has_line <message in UTF-8>: one whole line of the log, as GBK bytes
  local pattern
  pattern=$(gbk "$1" | od -An -tx1 | tr -d ' \n')
  od -An -tx1 -v "$log" | tr -d ' \n' | sed 's/0d0a/\n/g' | grep -c "$pattern\$"
}
check "start lines of the install run and the service run" 2 "$(has_line "] Nobrel单机版 V${BV_VERSION:?the product version, set by ctest} tel 5550199. 服务启动!")"
check "start of pair 1" 1 "$(has_line '] 开始备份目录：[C:\data\文档]')"
check "start of pair 2" 1 "$(has_line '] 开始备份目录：[C:\data\photos\]')"
check "completion of pair 1" 1 "$(has_line '] 目录[C:\data\文档\]备份完成!')"
check "completion of pair 2" 1 "$(has_line '] 目录[C:\data\photos\]备份完成!')"
check "the start line's colon is A3 BA" 1 \
  "$(od -An -tx1 -v "$log" | tr -d ' \n' | grep -c 'bfaacabcb1b8b7ddc4bfc2bca3ba5b')"

# --- A scheduled backup in the coming minute, while paused -------------------
check "paused" "state=7" "$(svcctl control ZelmDataBackup 2 | state_of)"
now=$(date +%s)
[ $((now % 60)) -gt 50 ] && now=$((now + 60))
minute=$(( (now / 60 + 1) * 60 ))
time_text=$(date -d "@$minute" +%H:%M:00)
yesterday=$(date -d "@$((minute - 86400))" +%Y/%-m/%-d)
{
  printf '[bak_config]\r\nlastdate=%s\r\ninterval=1\r\ntime=%s\r\n' "$yesterday" "$time_text"
  printf '[bak_dir]\r\ndir1=C:\\data\\photos\r\nto_dir1=C:\\data\\backup\r\n'
} | bv_as_wine_user tee "$ini" >/dev/null
before=$(has_line '] 开始备份目录：[C:\data\photos]')
sleep $(( minute - $(date +%s) + 8 ))
check "the scheduled backup ran once while paused" $((before + 1)) \
  "$(has_line '] 开始备份目录：[C:\data\photos]')"
check "lastdate moved to today" "lastdate=$(date -d "@$minute" +%Y/%-m/%-d)" \
  "$(tr -d '\r' <"$ini" | grep lastdate)"
check "still paused" "state=7" "$(svcctl status ZelmDataBackup | state_of)"

# --- Two backups in a row under the short date "yyyy. MM. dd." --------------
check "stopped to change the format" "state=1" "$(svcctl control ZelmDataBackup 1 | state_of)"
bv_as_wine_user wine reg add 'HKCU\Control Panel\International' /v sShortDate \
  /d 'yyyy. MM. dd.' /f >/dev/null 2>&1
dotted=$(date +'%Y. %m. %d.')
dotted_log="$app/Log/$dotted.log"
backups() { grep -c -F "$(gbk '] 开始备份目录：[C:\data\photos]')" "$dotted_log" 2>/dev/null; }
wait_for_backups() {
  for _ in $(seq 100); do
    [ "$(backups)" = "$1" ] && return
    sleep 0.2
  done
}
printf '[bak_config]\r\nnow_bak=1\r\n[bak_dir]\r\ndir1=C:\\data\\photos\r\nto_dir1=C:\\data\\backup\r\n' |
  bv_as_wine_user tee "$ini" >/dev/null
check "runs again" "state=4" "$(svcctl start ZelmDataBackup | state_of)"
wait_for_backups 1
check "the first backup ran" 1 "$(backups)"
check "lastdate is written in the new format" "lastdate=$dotted" \
  "$(tr -d '\r' <"$ini" | grep -e now_bak -e lastdate)"
printf '[bak_config]\r\nlastdate=%s\r\nnow_bak=1\r\n[bak_dir]\r\ndir1=C:\\data\\photos\r\nto_dir1=C:\\data\\backup\r\n' \
  "$dotted" | bv_as_wine_user tee "$ini" >/dev/null
wait_for_backups 2
check "the second backup ran after it" 2 "$(backups)"
check "now_bak is gone again" "lastdate=$dotted" "$(tr -d '\r' <"$ini" | grep -e now_bak -e lastdate)"

svcctl stop-and-exit ZelmDataBackup >/dev/null
bv_as_wine_user wine 'C:\Program Files\Backup\Brisvane.exe' /uninstall /silent
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
