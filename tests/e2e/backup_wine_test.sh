#!/usr/bin/env bash
# End to end on Windows: Brisvane.exe installed in Wine's service manager,
# with the Chinese system's own date format (yyyy/M/d, slashes included).
#  1. jdbak.ini with two pairs, one source folder with a Chinese name, and
#     now_bak=1: both folders are mirrored within seconds, lastdate becomes
#     today, now_bak goes, and the log holds the exact code page 936 lines.
#  2. The service paused, a backup scheduled for the coming minute: it runs,
#     and only once.
#  3. Started with lastdate three days back, a minute two hours past and
#     catch_up=1: it backs up at once, after one catch-up line.
#  4. The short date format "yyyy. MM. dd." (text after the last field): a
#     backup writes lastdate in it, and a second one asked for after it still
#     runs, as the lastdate written reads back.
#  5. Each job with a failure leaves warning events, a clean backup none;
#     a backup with a refused file leaves two, the file's failure line and
#     the job's summary line. Wine's event log stores nothing and only traces each entry
#     (warn+eventlog), so the entries are read from the trace.
#  6. jdbak.ini in UTF-8 without a mark, as Notepad saves it, with a Chinese
#     folder name and comment: the folder is backed up, and the file differs
#     afterwards only by lastdate and now_bak, still in UTF-8.
#  7. Brisvane.exe /status with the service stopped, its text (code page 936)
#     and its --json agreeing: a clean pair 0, a pair with failures 1, a pair
#     that never ran, an overdue pair and a refused jdbak.ini 2.
# Usage: backup_wine_test.sh <Brisvane.exe> <svcctl.exe> <scripts folder>
set -uo pipefail
BV_SERVICE_TRACE=$(mktemp)
BV_SERVICE_WINEDEBUG=warn+eventlog
. "$(dirname "$0")/../../service/tests/service_wine_common.sh"
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
state_of() { sed -n 's/^status \(state=[0-9]*\).*/\1/p'; }
# The texts of the warning entries traced so far, one a line, in UTF-8: the
# trace writes each UTF-16 string with \xxxx for what is not printable ASCII.
warning_events() {
  sed -n 's/^.*warn:eventlog:ReportEventW L"\(.*\)"$/\1/p' "$BV_SERVICE_TRACE" |
    perl -CS -pe 's/\\(\\|"|[0-9a-f]{4})/length($1) == 4 ? chr(hex $1) : $1/ge'
}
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
# lastdate is written at the tick after the last folder of a backup is done:
# waits up to five seconds for the lines of lastdate and now_bak to read $1.
# The service records a backup (lastdate) at the tick after its last folder
# is done, and then forgets the mark of the unfinished backup; an edit of
# jdbak.ini before that would get the backup's lastdate.
recorded() {
  for _ in $(seq 300); do
    grep -aq '^unfinished=' "$(dirname "$log")/backup-state.ini" 2>/dev/null || return 0
    sleep 0.1
  done
}
ini_settles_to() {
  for _ in $(seq 50); do
    [ "$(tr -d '\r' <"$ini" | grep -e now_bak -e lastdate)" = "$1" ] && return
    sleep 0.1
  done
}
for _ in $(seq 100); do
  [ "$(completions)" = 2 ] && break
  sleep 0.2
done
check "both folders mirrored" "report deep jpeg" \
  "$(cat "$data/backup/文档/报告.txt") $(cat "$data/backup/文档/子目录/deep.txt") $(cat "$data/backup/photos/p1.jpg")"
ini_settles_to "lastdate=$today_ini"
check "lastdate is today, now_bak is gone" "lastdate=$today_ini" \
  "$(tr -d '\r' <"$ini" | grep -e now_bak -e lastdate)"

has_line() {  # has_line <message in UTF-8>: one whole line of the log, as GBK bytes
  local pattern
  pattern=$(gbk "$1" | od -An -tx1 | tr -d ' \n')
  od -An -tx1 -v "$log" | tr -d ' \n' | sed 's/0d0a/\n/g' | grep -c "$pattern\$"
}
gbk_lines_with() {  # lines of the log holding the text, as GBK bytes
  LC_ALL=C grep -c -F "$(gbk "$1")" "$log"
}
check "start lines of the install run and the service run" 2 "$(has_line "] Nobrel单机版 V${BV_VERSION:?the product version, set by ctest} tel 5550199. 服务启动!")"
check "start of pair 1" 1 "$(has_line '] 开始备份目录：[C:\data\文档]')"
check "start of pair 2" 1 "$(has_line '] 开始备份目录：[C:\data\photos\]')"
check "completion of pair 1" 1 "$(has_line '] 目录[C:\data\文档\]备份完成!')"
check "completion of pair 2" 1 "$(has_line '] 目录[C:\data\photos\]备份完成!')"
check "the start line's colon is A3 BA" 1 \
  "$(od -An -tx1 -v "$log" | tr -d ' \n' | grep -c 'bfaacabcb1b8b7ddc4bfc2bca3ba5b')"

# --- Names beyond code page 936 and paths past 260 characters ---------------
# The same files mirrored as a new subfolder (copied whole), then as files
# added to and changed in the existing folders, then a backup that copies
# nothing. Bytes and stamps must equal the source's.
uni="$data/uni"
seg=$(printf 'L%.0s' $(seq 99))         # a 99-character folder name
deep() {  # deep <characters>: a folder below uni whose files' paths have about that length
  local rel="deep$1" room=$(( $1 - 12 - 12 ))  # C:\data\uni\ and \file?.txt
  while [ $(( room - ${#rel} )) -gt 100 ]; do rel="$rel/$seg"; done
  echo "$rel/$(printf 'x%.0s' $(seq $(( room - ${#rel} - 1 ))))"
}
d350=$(deep 350)
d1000=$(deep 1000)
write() { bv_as_wine_user mkdir -p "$(dirname "$uni/$1")"; printf '%s' "$2" | bv_as_wine_user tee "$uni/$1" >/dev/null; }
names=('photo😀.txt' '한국어.txt' 'Ærø.txt' 'emoji_dir_🎉/sub/inner😀.txt' "$d350/file😀.txt" "$d1000/file한.txt")
for name in "${names[@]}"; do write "$name" "first $name"; done
for name in "$d350/file😀.txt" "$d1000/file한.txt"; do
  path='C:\data\uni\'"$name"
  echo "     a file at a path of ${#path} characters"
done
# A file Wine cannot read: its failure line names it, with '?' for the emoji.
write '锁😀.txt' 'locked'
bv_as_wine_user chmod 000 "$uni/锁😀.txt"

backups=0
backup_uni() {  # one backup of uni into backup, asked for with now_bak=1
  backups=$((backups + 1))
  {
    printf '[bak_config]\r\nlastdate=%s\r\nnow_bak=1\r\n' "$today_ini"
    printf '[bak_dir]\r\ndir1=C:\\data\\uni\r\nto_dir1=C:\\data\\backup\r\n'
  } | bv_as_wine_user tee "$ini" >/dev/null
  for _ in $(seq 150); do
    [ "$(has_line '] 目录[C:\data\uni\]备份完成!')" = "$backups" ] && break
    sleep 0.2
  done
  recorded
}
# Every file with its size and its last-write second, and the copies' inodes.
listing() { (cd "$1" && find . -type f ! -name '锁*' -printf '%p %s %T@\n' | sed 's/\.[0-9]* *$//' | sort); }
inodes() { (cd "$data/backup/uni" && find . -type f -printf '%p %i\n' | sort); }
mirrored() {  # mirrored <what>: the copies equal the sources, bytes and stamps
  check "$1: the same files, sizes and stamps" "$(listing "$uni")" "$(listing "$data/backup/uni")"
  check "$1: the same bytes" "" "$(diff -r -x '锁*' "$uni" "$data/backup/uni" 2>&1)"
}
locked_line='C:\data\uni\锁?.txt 备份失败,原因:'

backup_uni
mirrored "new subfolder"
check "one failure line, for the unreadable file, with ? for the emoji" 1 \
  "$(gbk_lines_with "] $locked_line")"

# Files added to and changed in existing folders; one copy is read-only.
for name in "${names[@]}"; do write "${name%.txt}-added.txt" "added"; done
for name in '한국어.txt' 'emoji_dir_🎉/sub/inner😀.txt' "$d1000/file한.txt"; do
  write "$name" "changed $name"
  bv_as_wine_user touch -d '2024-01-02 03:04:06' "$uni/$name"
done
bv_as_wine_user chmod a-w "$data/backup/uni/한국어.txt"
backup_uni
mirrored "existing folders"
check "the read-only copy is replaced" "changed 한국어.txt" "$(cat "$data/backup/uni/한국어.txt")"
before=$(inodes)
backup_uni
check "a second backup copies nothing" "$before" "$(inodes)"
check "only the unreadable file failed, once a backup" 3 "$(gbk_lines_with "] $locked_line")"
check "no line in UTF-8: the log stays code page 936" 0 "$(LC_ALL=C grep -c -F '锁' "$log")"

# --- A folder Wine may not list; a target inside its source -----------------
# Wine runs as an ordinary user, so a Unix folder of mode 000 cannot be listed.
# It is named in the log when it is new (the tree copy) and when its copy
# exists (the walk). The second pair backs C:\data\inside up into
# C:\data\inside\bak: two backups leave one copy of each file and no copy of
# the backup inside it.
bv_as_wine_user mkdir -p "$data/rights/open" "$data/rights/shut😀" "$data/inside/sub"
printf 'a' | bv_as_wine_user tee "$data/rights/open/a.txt" >/dev/null
printf 'b' | bv_as_wine_user tee "$data/rights/shut😀/b.txt" >/dev/null
printf 'c' | bv_as_wine_user tee "$data/inside/sub/c.txt" >/dev/null
bv_as_wine_user chmod 000 "$data/rights/shut😀"
pairs=0
backup_pairs() {
  pairs=$((pairs + 1))
  {
    printf '[bak_config]\r\nlastdate=%s\r\nnow_bak=1\r\n[bak_dir]\r\n' "$today_ini"
    printf 'dir1=C:\\data\\rights\r\nto_dir1=C:\\data\\backup\r\n'
    printf 'dir2=C:\\data\\inside\r\nto_dir2=C:\\data\\inside\\bak\r\n'
  } | bv_as_wine_user tee "$ini" >/dev/null
  for _ in $(seq 150); do
    [ "$(has_line '] 目录[C:\data\rights\]备份完成!')" = "$pairs" ] &&
      [ "$(has_line '] 目录[C:\data\inside\]备份完成!')" = "$pairs" ] && break
    sleep 0.2
  done
  recorded
}
backup_pairs
backup_pairs
bv_as_wine_user chmod 755 "$data/rights/shut😀"
check "the readable folder is mirrored" "a" "$(cat "$data/backup/rights/open/a.txt")"
check "the folder that cannot be listed is named, new and existing" 2 \
  "$(gbk_lines_with '] C:\data\rights\shut? 备份失败,原因:')"
check "one copy of each file of a source that holds its target" \
  "./bak/inside/sub/c.txt ./sub/c.txt" \
  "$(cd "$data/inside" && find . -type f | sort | tr '\n' ' ' | sed 's/ $//')"
check "the target inside the source is named once a job" 2 \
  "$(gbk_lines_with '目录[C:\data\inside\bak\]是备份目标,位于源目录内,不备份')"

# --- Links in sources and targets; private files --------------------------
# Wine holds no junctions; a Unix link is what Wine shows for one. Planted in
# a target as the mirror folder (trap\photos) or as a subfolder of it
# (linkbak\linked\sub), it is named and nothing is written where it leads.
# In a source, a link to a folder is skipped with its line and a link to a
# file is not read. Wine keeps a DACL as the Unix mode: a file and a folder
# that grant nobody but their owner (600, 700) keep that in the backup, whose
# folder grants everyone read access.
bv_as_wine_user mkdir -p "$data/linked/sub" "$data/linked/privdir" "$data/secretdir" \
  "$data/outside" "$data/outside2" "$data/linkbak/linked" "$data/trap"
for f in linked/a.txt linked/sub/b.txt linked/privdir/p.txt secretdir/secret.txt; do
  printf '%s' "$f" | bv_as_wine_user tee "$data/$f" >/dev/null
done
printf 'mine' | bv_as_wine_user tee "$data/linked/private.txt" >/dev/null
bv_as_wine_user chmod 600 "$data/linked/private.txt"
bv_as_wine_user chmod 700 "$data/linked/privdir"
bv_as_wine_user ln -s "$data/secretdir" "$data/linked/tolink"
bv_as_wine_user ln -s "$data/secretdir/secret.txt" "$data/linked/s.txt"
bv_as_wine_user ln -s "$data/outside" "$data/linkbak/linked/sub"
bv_as_wine_user ln -s "$data/outside2" "$data/trap/photos"
{
  printf '[bak_config]\r\nlastdate=%s\r\nnow_bak=1\r\n[bak_dir]\r\n' "$today_ini"
  printf 'dir1=C:\\data\\linked\r\nto_dir1=C:\\data\\linkbak\r\n'
  printf 'dir2=C:\\data\\photos\r\nto_dir2=C:\\data\\trap\r\n'
} | bv_as_wine_user tee "$ini" >/dev/null
for _ in $(seq 150); do
  [ "$(has_line '] 目录[C:\data\linked\]备份完成!')" = 1 ] &&
    [ "$(has_line '] 目录[C:\data\photos\]备份完成!')" -ge 2 ] && break
  sleep 0.2
done
check "nothing written where the target's links lead" "" \
  "$(ls -A "$data/outside" "$data/outside2" | grep -v ':$' | grep -v '^$')"
check "the link as a subfolder of the mirror is named" 1 \
  "$(has_line '] C:\data\linked\sub 备份失败,原因:目标中的同名项不是文件夹(可能是链接),未写入')"
check "the link as the mirror folder is named" 1 \
  "$(( $(has_line '] C:\data\trap\photos 备份失败,原因:目标中的同名项不是文件夹(可能是链接),未写入') > 0 ))"
check "the source's folder link is skipped with its line" 1 \
  "$(has_line '] C:\data\linked\tolink 备份失败,原因:文件夹链接,已跳过')"
check "the source's file link gets a failure line" 1 \
  "$(gbk_lines_with '] C:\data\linked\s.txt 备份失败,原因:')"
check "the rest of the source is mirrored, no link followed" \
  "./a.txt ./private.txt ./privdir/p.txt ./sub" \
  "$(cd "$data/linkbak/linked" && find . -mindepth 1 \( -type f -o -type l \) | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
# Wine reads a mode into a DACL and writes a DACL back into a mode its own
# way (0600 comes back as 0770); what counts is that others get nothing.
check "the private file and folder stay private: others get nothing" "0 0" \
  "$(stat -c %a "$data/linkbak/linked/private.txt" | cut -c3) $(stat -c %a "$data/linkbak/linked/privdir" | cut -c3)"
check "a file open to all stays readable by all" yes \
  "$([ $(( $(stat -c %a "$data/linkbak/linked/a.txt" | cut -c3) & 4 )) -ne 0 ] && echo yes)"
check "the backup folder itself grants everyone read access" 755 "$(stat -c %a "$data/linkbak")"

check "each job with a failure left a warning event" 2 \
  "$(warning_events | grep -c '^目录\[C:\\data\\rights\\\]备份统计:.*失败1个')"
events_before_clean=$(warning_events | wc -l)

# --- A scheduled backup in the coming minute, while paused -------------------
# The backups before are recorded first, or their lastdate would land in
# the file written here.
recorded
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
ini_settles_to "lastdate=$(date -d "@$minute" +%Y/%-m/%-d)"
check "lastdate moved to today" "lastdate=$(date -d "@$minute" +%Y/%-m/%-d)" \
  "$(tr -d '\r' <"$ini" | grep lastdate)"
check "still paused" "state=7" "$(svcctl status ZelmDataBackup | state_of)"

# --- A missed scheduled backup caught up at the start ----------------------
svcctl stop-and-exit ZelmDataBackup >/dev/null
three_days_back=$(date -d '3 days ago' +%Y/%-m/%-d)
two_hours_past=$(date -d '2 hours ago' +%H:%M:00)
{
  printf '[bak_config]\r\nlastdate=%s\r\ninterval=1\r\ntime=%s\r\ncatch_up=1\r\n' \
    "$three_days_back" "$two_hours_past"
  printf '[bak_dir]\r\ndir1=C:\\data\\photos\r\nto_dir1=C:\\data\\late\r\n'
} | bv_as_wine_user tee "$ini" >/dev/null
before=$(has_line '] 开始备份目录：[C:\data\photos]')
check "service runs again" "state=4" "$(svcctl start ZelmDataBackup | state_of)"
for _ in $(seq 30); do
  [ -f "$data/late/photos/p1.jpg" ] && break
  sleep 0.1
done
check "caught up within three seconds of running" "jpeg" "$(cat "$data/late/photos/p1.jpg" 2>/dev/null)"
sleep 2
check "one catch-up line" 1 \
  "$(has_line "] 补做错过的计划备份：时间[$two_hours_past],上次备份[$three_days_back]")"
check "one backup" $((before + 1)) "$(has_line '] 开始备份目录：[C:\data\photos]')"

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
ini_settles_to "lastdate=$dotted"
check "lastdate is written in the new format" "lastdate=$dotted" \
  "$(tr -d '\r' <"$ini" | grep -e now_bak -e lastdate)"
printf '[bak_config]\r\nlastdate=%s\r\nnow_bak=1\r\n[bak_dir]\r\ndir1=C:\\data\\photos\r\nto_dir1=C:\\data\\backup\r\n' \
  "$dotted" | bv_as_wine_user tee "$ini" >/dev/null
wait_for_backups 2
check "the second backup ran after it" 2 "$(backups)"
ini_settles_to "lastdate=$dotted"
check "now_bak is gone again" "lastdate=$dotted" "$(tr -d '\r' <"$ini" | grep -e now_bak -e lastdate)"

# --- Warning events ----------------------------------------------------------
check "clean backups leave no warning event" "$events_before_clean" "$(warning_events | wc -l)"

bv_as_wine_user mkdir -p "$data/refused"
printf 'ok' | bv_as_wine_user tee "$data/refused/ok.txt" >/dev/null
printf 'secret' | bv_as_wine_user tee "$data/refused/secret.txt" >/dev/null
chmod 000 "$data/refused/secret.txt"
printf '[bak_config]\r\nnow_bak=1\r\n[bak_dir]\r\ndir1=C:\\data\\refused\r\nto_dir1=C:\\data\\backup\r\n' |
  bv_as_wine_user tee "$ini" >/dev/null
summary_of_refused() {
  iconv -f GBK -t UTF-8 "$dotted_log" | tr -d '\r' | sed -n 's/^\[[^]]*\] \(目录\[C:\\data\\refused\\\]备份统计:.*\)$/\1/p'
}
for _ in $(seq 50); do
  [ -n "$(summary_of_refused)" ] && break
  sleep 0.2
done
sleep 0.5
summary=$(summary_of_refused)
check "the summary counts the refused file" 1 \
  "$(grep -c '检查文件2个,复制文件1个,共2字节,失败1个,跳过文件夹链接0个,用时[0-9]*\.[0-9]秒$' <<<"$summary")"
check "two warning events, the failure line and the summary line" \
  "C:\data\refused\secret.txt 备份失败 $summary" \
  "$(warning_events | tail -n +$((events_before_clean + 1)) | sed 's/,原因:.*//' | paste -sd' ')"

# --- jdbak.ini saved by Notepad in UTF-8 --------------------------------------
# A Chinese folder name is read as UTF-8, and every other line, the Chinese
# comment too, is kept byte for byte when lastdate is written.
utf8_ini() {  # utf8_ini <lastdate line or nothing> <now_bak line or nothing>
  printf '; 备份设置：照片与文档\r\n[bak_config]\r\n%s%s; 每天\r\ninterval=1\r\n' "$1" "$2"
  printf '[bak_dir]\r\ndir1=C:\\data\\文档\r\nto_dir1=C:\\data\\utf8\r\n'
}
utf8_ini $'lastdate=2024. 01. 02.\r\n' $'now_bak=1\r\n' | bv_as_wine_user tee "$ini" >/dev/null
for _ in $(seq 50); do
  [ -f "$data/utf8/文档/报告.txt" ] && break
  sleep 0.2
done
check "a UTF-8 jdbak.ini: the Chinese folder is backed up" "report" \
  "$(cat "$data/utf8/文档/报告.txt" 2>/dev/null)"
recorded
check "a UTF-8 jdbak.ini: only lastdate and now_bak changed, in UTF-8" \
  "$(utf8_ini "lastdate=$dotted"$'\r\n' "" | od -An -tx1)" "$(od -An -tx1 <"$ini")"

# --- Getting a folder back as of a day; verify ------------------------------
# Two backups with keep_days: a.txt edited between them, b.txt new in the
# second. /restore as of a day between the edits gives back the first a.txt
# with its time, and no b.txt; /verify finds a copy whose bytes were changed
# on the target with its size and time kept.
hist_backups=0
backup_hist() {
  hist_backups=$((hist_backups + 1))
  printf '[bak_config]\r\nkeep_days=3650\r\nnow_bak=1\r\n[bak_dir]\r\ndir1=C:\\data\\hist\r\nto_dir1=C:\\data\\histbak\r\n' |
    bv_as_wine_user tee "$ini" >/dev/null
  for _ in $(seq 150); do
    [ "$(grep -c -F "$(gbk '] 目录[C:\data\hist\]备份完成!')" "$dotted_log")" = "$hist_backups" ] && break
    sleep 0.2
  done
  recorded
}
bv_as_wine_user mkdir -p "$data/hist" "$data/restored"
printf 'one' | bv_as_wine_user tee "$data/hist/a.txt" >/dev/null
bv_as_wine_user touch -d '2024-01-02 03:04:06' "$data/hist/a.txt"
backup_hist
printf 'two, later' | bv_as_wine_user tee "$data/hist/a.txt" "$data/hist/b.txt" >/dev/null
bv_as_wine_user touch -d '2024-02-03 04:05:06' "$data/hist/a.txt" "$data/hist/b.txt"
backup_hist
brisvane() { bv_as_wine_user wine 'C:\Program Files\Backup\Brisvane.exe' "$@" 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r'; }
restore_out=$(brisvane /restore 'C:\data\hist' --as-of 2024-01-31 --to 'C:\data\restored')
check "/restore as of a day: the file as it was then, with its time" \
  "one 2024-01-02 03:04:06" \
  "$(cat "$data/restored/hist/a.txt") $(date -r "$data/restored/hist/a.txt" '+%F %T')"
check "/restore leaves out what is newer, and says so" "absent 1" \
  "$([ -e "$data/restored/hist/b.txt" ] || echo absent) $(grep -c '^未恢复\[hist\\b.txt\]' <<<"$restore_out")"
brisvane_rc() { bv_as_wine_user wine 'C:\Program Files\Backup\Brisvane.exe' "$@" >/dev/null 2>&1; echo $?; }
check "/verify of a clean tree agrees" 0 "$(brisvane_rc /verify)"
printf 'TWO, later' | bv_as_wine_user tee "$data/histbak/hist/b.txt" >/dev/null
bv_as_wine_user touch -d '2024-02-03 04:05:06' "$data/histbak/hist/b.txt"
verify_rc=$(bv_as_wine_user wine 'C:\Program Files\Backup\Brisvane.exe' /verify \
  2>/dev/null >"$data/verify.out"; echo $?)
check "/verify names the damaged copy and exits 1" "1 1" \
  "$(iconv -f GBK -t UTF-8 "$data/verify.out" | grep -c -F '校验失败[C:\data\histbak\hist\b.txt]与源文件[C:\data\hist\b.txt]内容不同') $verify_rc"
backup_hist
check "the next backup takes the damaged copy again" "two, later" "$(cat "$data/histbak/hist/b.txt")"

svcctl stop-and-exit ZelmDataBackup >/dev/null

# --- The status command ------------------------------------------------------
agrees=$(dirname "$0")/status_agrees.py
status_is() {  # status_is <what> <exit code> <pair states, as "1 clean,2 never">
  local rc states
  bv_as_wine_user wine 'C:\Program Files\Backup\Brisvane.exe' /status 2>/dev/null |
    iconv -f GBK -t UTF-8 | tr -d '\r' >"$data/status.txt"
  rc=${PIPESTATUS[0]}
  bv_as_wine_user wine 'C:\Program Files\Backup\Brisvane.exe' /status --json 2>/dev/null |
    tr -d '\r' >"$data/status.json"
  states=$(python3 "$agrees" "$data/status.json" "$data/status.txt" "$rc" 2>&1 | paste -sd, -)
  check "status: $1" "$2 $3" "$rc $states"
}
status_ini() {  # status_ini <lastdate> <pair lines>...
  local lastdate=$1
  shift
  {
    printf '[bak_config]\r\nlastdate=%s\r\ntime=02:30:00\r\n[bak_dir]\r\n' "$lastdate"
    printf '%s\r\n' "$@"
  } | bv_as_wine_user tee "$ini" >/dev/null
}
status_ini "$dotted" 'dir1=C:\data\photos\' 'to_dir1=C:\data\backup'
status_is "a clean pair" 0 "1 clean"
check "status: says the service is stopped" "服务已停止" "$(head -1 "$data/status.txt")"
status_ini "$dotted" 'dir1=C:\data\refused' 'to_dir1=C:\data\backup'
status_is "a pair with failures" 1 "1 failures"
check "status: its failure line" '    C:\data\refused\secret.txt 备份失败' \
  "$(grep -F '    C:' "$data/status.txt" | sed 's/,原因:.*//')"
status_ini "$dotted" 'dir1=C:\data\refused' 'to_dir1=C:\data\backup' 'dir2=C:\data\later' \
  'to_dir2=C:\data\backup'
status_is "a pair that never ran" 2 "1 failures,2 never"
# A backup ten days back, in the service's pictures, with no backup since.
old=$(date -d '10 days ago' +'%Y. %m. %d.')
{
  gbk "[$old 2:30:00] 开始备份目录：[C:\data\old]"
  printf '\r\n'
  gbk "[$old 2:30:01] 目录[C:\data\old\]备份统计:检查文件1个,复制文件1个,共1字节,失败0个,跳过文件夹链接0个,用时0.1秒"
  printf '\r\n'
} | bv_as_wine_user tee "$app/Log/$old.log" >/dev/null
touch -d '10 days ago' "$app/Log/$old.log"
status_ini "$old" 'dir1=C:\data\old' 'to_dir1=C:\data\backup'
status_is "an overdue pair" 2 "1 overdue"
rm -f "$ini"
bv_as_wine_user mkdir "$ini"
status_is "a refused jdbak.ini" 2 ""
check "status: says why" 1 \
  "$(grep -c -F '拒绝按[C:\Program Files\Backup\jdbak.ini]备份:无法读取,不执行任何备份' "$data/status.txt")"
rmdir "$ini"

bv_as_wine_user wine 'C:\Program Files\Backup\Brisvane.exe' /uninstall /silent
rm -f "$BV_SERVICE_TRACE"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
