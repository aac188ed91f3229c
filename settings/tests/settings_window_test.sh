#!/usr/bin/env bash
# The settings window under Wine, on a virtual display, beside the real
# service program in Wine's service manager; driven by xdotool as a user
# would. One prefix, checks in sequence:
#  1. Layout at 96 dpi: no control outside the window, overlapping another
#     or too narrow for its text; the chart shows a prepared 30-day Log with
#     its failed backup in red. The folder picker opens and cancels.
#  2. Values are checked as typed: a bad time disables saving. The user's
#     time separator is ".", and "3:05" is taken and saved with ":", which
#     the service reads under any account's settings.
#  3. Refused, with the message naming the pair, and nothing written: a
#     target whose mirror folder is its source; two pairs with one mirror
#     folder; a folder name outside code page 936, which the ANSI jdbak.ini
#     cannot hold.
#  4. Two pairs and the schedule saved: jdbak.ini is exactly the expected
#     file, with the hand-written comment and the unknown key byte for byte;
#     the missing target folder is offered and created.
#  5. The service, stopped, is shown so and started by the window's button;
#     "立即备份": the service backs up within seconds and the window shows
#     that backup's summary; a save afterwards keeps the lastdate the service
#     wrote meanwhile.
#  6. A log with failures: the last backup shows them in red.
#  7. Layout at 144 dpi, the window half as large again; there, a UTF-8
#     jdbak.ini takes the name outside code page 936 and keeps it intact.
#     With it, a schedule typed with the user's "." for the minute at hand:
#     the service, running, backs up at that minute, and the window shows
#     the last backup of the pair named outside code page 936.
# Screenshots (settings-window.png, settings-window-144.png) are left in the
# current folder, or in $BV_SCREENSHOT_DIR.
#   settings_window_test.sh settings.exe Brisvane.exe window_probe.exe
set -uo pipefail
settings_exe=$1
service_exe=$2
probe_exe=$3
failure_shot=settings-window-failure
. "$(dirname "$0")/../../window/tests/window_test_common.sh" "Brisvane Test" \
  "$settings_exe:settings.exe" "$service_exe:Brisvane.exe" "$probe_exe:window_probe.exe"
. "$(dirname "$0")/settings_window_common.sh"

data="$prefix/drive_c/data"
ini="$folder/jdbak.ini"
bv_as_wine_user mkdir -p "$folder/Log" "$data/docs" "$data/photos" "$data/backup" \
  "$data/alice/docs" "$data/bob/docs" "$data/bøx"
printf 'one' | bv_as_wine_user tee "$data/docs/a.txt" >/dev/null
printf 'two' | bv_as_wine_user tee "$data/docs/b.txt" >/dev/null
printf 'jpeg' | bv_as_wine_user tee "$data/photos/p.jpg" >/dev/null

gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
ini_text() { iconv -f GBK -t UTF-8 <"$ini" | tr -d '\r'; }

# jdbak.ini as an administrator left it, in the ANSI code page. The last
# backup was yesterday, so that the schedule saved below (every two days,
# catching up) starts no backup of its own.
yesterday=$(date -d yesterday +%Y/%-m/%-d)
{
  gbk '; 由管理员手写的注释'; printf '\r\n'
  printf '[bak_config]\r\nlastdate=%s\r\n' "$yesterday"
  gbk 'other_tool=保留这个值'; printf '\r\n'
  printf '[bak_dir]\r\n'
} | bv_as_wine_user tee "$ini" >/dev/null

# The Log of the last 30 days, as the service writes it under zh_CN: one
# backup a day of C:\data\docs, copying N files N days ago; five days ago
# with two failures. One of 40 days ago is older than the chart.
log_day() {  # log_day DAYS_AGO COPIED FAILURES
  local day stamp file
  day=$(date -d "-$1 days" +%Y/%-m/%-d)
  stamp="[$day 02:30:00]"
  file="$folder/Log/$(date -d "-$1 days" +%Y-%-m-%-d).log"
  {
    gbk "$stamp 开始备份目录：[C:\\data\\docs]"; printf '\r\n'
    for n in $(seq "$3"); do
      gbk "$stamp C:\\data\\docs\\locked$n.db 备份失败,原因:另一个程序正在使用此文件，进程无法访问。"
      printf '\r\n'
    done
    gbk "$stamp 目录[C:\\data\\docs\\]备份完成!"; printf '\r\n'
    gbk "$stamp 目录[C:\\data\\docs\\]备份统计:检查文件$(($2 + 10))个,复制文件$2个,共$(($2 * 1000))字节,失败$3个,跳过文件夹链接0个,用时1.5秒"
    printf '\r\n'
  } | bv_as_wine_user tee "$file" >/dev/null
  bv_as_wine_user touch -d "$(date -d "-$1 days" +%F) 02:30:05" "$file"
}
for days in $(seq 1 29) 40; do
  failures=0
  [ "$days" = 5 ] && failures=2
  log_day "$days" "$days" "$failures"
done

# Installed and stopped: the window starts it before the backup on request.
# While the window saves, a running service could read jdbak.ini half
# rewritten (without lastdate) and start a catch-up of its own.
install_service

set_source() { type_into 327 115 "$1"; }
set_target() { type_into 327 141 "$1"; }
add_pair() { set_source "$1"; set_target "$2"; click 137 170; }
select_first_pair() { click 100 34; }
remove_pair() { select_first_pair; click 317 170; }
save() { click 60 277; }
box_shows() {  # box_shows TEXT
  local box=""
  for _ in $(seq 40); do
    box=$(box_text)
    [ -n "$box" ] && break
    sleep 0.25
  done
  echo "$box" | grep -qF -- "$1" || fail "expected a box with '$1', got '$box'"
  echo "ok: box: $box"
}
answer_box() {  # answer_box KEY
  local box
  box=$(xdotool search --name '^备份设置$' 2>/dev/null | grep -v "^$window$" | head -1)
  [ -n "$box" ] && xdotool windowactivate --sync "$box" 2>/dev/null
  xdotool key "$1"
  wait_for 10 no_box || fail "the box did not go"
}
ini_unchanged() {
  check "jdbak.ini unchanged ($1)" "$(md5sum <"$ini")" "$ini_sum"
}
layout_fits() {  # layout_fits DPI
  local report
  report=$(probe fit TSettingsForm) || fail "layout at $1 dpi: $report"
  echo "ok: layout at $1 dpi: $(echo "$report" | tail -1), none cut off or overlapping"
}

# The user's time separator is ".". Wine takes sTime only with a time picture
# that agrees, as the system's own settings page writes both.
in_folder wine reg add 'HKCU\Control Panel\International' /v sTime /d . /f >/dev/null 2>&1
in_folder wine reg add 'HKCU\Control Panel\International' /v sTimeFormat /d HH.mm.ss /f \
  >/dev/null 2>&1
start_window
info=$(controls)
check "title" "$(echo "$info" | sed -n 's/^title //p')" "备份设置"
check "client area" "$(echo "$info" | sed -n 's/^client //p')" "660 480"
layout_fits 96
check "stopped service shown" "$(label_text 12 300)" "服务已停止"
check "start button enabled while stopped" "$(control '启动服务' | cut -d'|' -f3)" 1
check "the chart's backups" "$(panel_text | sed 's/.* \/ //')" "近30天:29次备份,1次有失败"

# The system's folder picker, owned by the window; cancelled, it changes
# nothing.
click 607 115
box_shows '选择目录'
answer_box Escape
check "source field still empty" "$(controls | awk -F'|' '$1 == "control Edit" && $6 == 104 { print $2 }')" ""

# Values checked as typed.
type_into 178 201 "25:00"
check "a bad time is named" "$(label_text 12 243)" "时间须写成时:分,如02:30(0:00到23:59)"
check "saving disabled" "$(control '保存设置' | cut -d'|' -f3)" 0
type_into 178 201 "3:05"
check "saving enabled again" "$(control '保存设置' | cut -d'|' -f3)" 1
check "no complaint left" "$(label_text 12 243)" ""

ini_sum=$(md5sum <"$ini")
add_pair 'C:\data\docs' 'C:\data'
save
box_shows '第1对目录(C:\data\docs -> C:\data):备份目录[C:\data\docs]就是源目录本身'
answer_box Return
ini_unchanged "a mirror folder that is its source"
remove_pair

add_pair 'C:\data\alice\docs' 'C:\data\backup'
add_pair 'C:\data\bob\docs' 'C:\data\backup'
save
box_shows '第2对目录(C:\data\bob\docs -> C:\data\backup):与第1对备份到同一目录[C:\data\backup\docs]'
answer_box Return
ini_unchanged "two pairs with one mirror folder"
remove_pair
remove_pair

# A name outside code page 936 cannot be typed on every keyboard: the probe
# puts it into the field, then the window is driven as before.
probe settext TSettingsForm 201 'C:\data\bøx' >/dev/null
set_target 'C:\data\backup'
click 137 170
save
# The probe reads the box in the ANSI code page, where ø is '?'.
box_shows '第1对目录(C:\data\b?x -> C:\data\backup):目录名[C:\data\b?x]含有jdbak.ini的编码不能保存的字符'
answer_box Return
ini_unchanged "a name outside code page 936"
check "no name turned into '?'" "$(grep -c '?' "$ini")" 0
remove_pair
check "no pairs left" "$(controls | grep -c '^control ListBox')" 1

# Two pairs and the schedule.
add_pair 'C:\data\docs' 'C:\data\backup'
add_pair 'C:\data\photos\' 'C:\data\new target'
type_into 74 201 "2"
click 350 201   # catch_up
type_into 130 227 "7"
save
box_shows '目标目录[C:\data\new target]不存在,现在创建吗?'
answer_box y
wait_for 10 test -d "$data/new target" || fail "the target folder was not created"
echo "ok: the missing target was created"
expected=$(printf '%s\n' '; 由管理员手写的注释' '[bak_config]' "lastdate=$yesterday" \
  'other_tool=保留这个值' 'interval=2' 'time=03:05:00' 'catch_up=1' 'keep_days=7' \
  '[bak_dir]' 'dir1=C:\data\docs' 'to_dir1=C:\data\backup' 'dir2=C:\data\photos\' \
  'to_dir2=C:\data\new target')
wait_for 5 test "$(ini_text)" = "$expected"
check "saved jdbak.ini" "$(ini_text)" "$expected"
check "comment and unknown key byte for byte" \
  "$(head -c 200 "$ini" | grep -a -c -x -F -e "$(gbk '; 由管理员手写的注释')"$'\r' -e "$(gbk 'other_tool=保留这个值')"$'\r')" 2
check "saved in the ANSI code page" "$(grep -c -F "$(gbk '由管理员')" "$ini")" 1

# The service started from the window, then a backup on request, and its
# summary in the window.
click 208 309
probe wait ZelmDataBackup 4 15 >/dev/null || fail "the start button did not start the service"
wait_for 5 label_is 12 300 "服务正在运行"
check "running service shown" "$(label_text 12 300)" "服务正在运行"
check "start button disabled while running" "$(control '启动服务' | cut -d'|' -f3)" 0
# A time well before today, for the restore page below.
bv_as_wine_user touch -d '2024-01-02 03:04:06' "$data/docs/a.txt"
click 164 277
today=$(date +%Y/%-m/%-d)
wait_for 15 sh -c "tr -d '\r' <'$ini' | grep -qx 'lastdate=$today' && ! grep -q now_bak '$ini'" ||
  fail "the service did not take the request: $(ini_text | tr '\n' ' ')"
echo "ok: the service took now_bak"
took() { label_text 222 268 | grep -q '^服务已开始备份('; }
wait_for 10 took || fail "the window did not see the request taken: '$(label_text 222 268)'"
echo "ok: $(label_text 222 268)"
summary_shown() { panel_text | grep -qF "第1对 C:\\data\\docs: 正常,$today "; }
wait_for 15 summary_shown || fail "the new summary is not shown: $(panel_text)"
check "the backup's summary" \
  "$(panel_text | sed 's/ \/ /\n/g' | grep -F '第1对' | sed 's/.*开始,//')" \
  "检查2个文件,复制2个,共6字节,失败0个,用时$(panel_text | sed 's/ \/ /\n/g' | grep -F '第1对' | sed 's/.*用时//')"
check "the second pair's summary" \
  "$(panel_text | sed 's/ \/ /\n/g' | grep -F '第2对' | sed 's/.*开始,//; s/用时.*//')" \
  "检查1个文件,复制1个,共4字节,失败0个,"
check "the copies" "$(cat "$data/backup/docs/a.txt" "$data/new target/photos/p.jpg")" "onejpeg"

# The service wrote lastdate after the window loaded the file: a save of
# another change keeps it.
click 350 227   # sound
save
wait_for 5 sh -c "grep -q '^sound=1' '$ini'" || fail "sound was not saved"
check "lastdate kept" "$(ini_text | grep lastdate)" "lastdate=$today"

# The restore page: a.txt edited and backed up again, which keeps its first
# copy (keep_days=7); C:\data\docs restored as of a day between the two edits
# gets that first copy back, with its time. Then a verify of the copies.
printf 'ONE!' | bv_as_wine_user tee "$data/docs/a.txt" >/dev/null
bv_as_wine_user touch -d '2024-02-03 04:05:06' "$data/docs/a.txt"
bv_as_wine_user mkdir -p "$data/restored"
click 164 277
wait_for 15 sh -c "[ \"\$(cat '$data/backup/docs/a.txt')\" = 'ONE!' ]" ||
  fail "the second backup did not copy a.txt"
click 437 309
restore_window=$(find_window '^恢复$' 20 0.25)
[ -n "$restore_window" ] || fail "the restore page did not open"
report=$(probe fit TRestoreForm) || fail "restore page layout: $report"
echo "ok: restore page layout: $(echo "$report" | tail -1), none cut off or overlapping"
rclick() { xdotool mousemove --window "$restore_window" "$1" "$2" click 1; sleep 0.3; }
rtype() {
  rclick "$1" "$2"
  xdotool key --delay 15 End $(printf 'BackSpace %.0s' $(seq 40))
  xdotool type --delay 15 "$3"
  sleep 0.2
}
rtype 280 41 'C:\data\docs'
rtype 90 91 '2024-01-31'
rtype 280 141 'C:\data\restored'
rclick 60 175
restored() { [ "$(cat "$data/restored/docs/a.txt" 2>/dev/null)" = one ]; }
wait_for 10 restored || fail "the page did not restore the first a.txt"
check "restored as of the day, with its time" \
  "$(cat "$data/restored/docs/a.txt") $(date -r "$data/restored/docs/a.txt" '+%F %T')" \
  "one 2024-01-02 03:04:06"
rclick 164 175
verified() { iconv -f GBK -t UTF-8 "$folder/Log/$(date +%Y-%-m-%-d).log" | grep -q '校验统计:比较文件3个'; }
wait_for 10 verified || fail "the page's verify did not end with its summary"
echo "ok: the page's verify compared the three copies"

close_window

# The failures of the prepared log: today's and yesterday's logs set aside,
# the last backup of C:\data\docs is the one of five days ago.
in_folder wine sc stop ZelmDataBackup >/dev/null 2>&1
probe wait ZelmDataBackup 1 15 >/dev/null
for days in 0 1 2 3 4; do
  rm -f "$folder/Log/$(date -d "-$days days" +%Y-%-m-%-d).log"
done
start_window
lines=$(panel_text | sed 's/ \/ /\n/g')
check "the last backup with its failures" "$(echo "$lines" | grep -F '第1对')" \
  "第1对 C:\\data\\docs: 有失败,$(date -d '-5 days' +%Y/%-m/%-d) 02:30:00 开始,检查15个文件,复制5个,共5000字节,失败2个,用时1.5秒"
check "its failure lines" "$(echo "$lines" | grep -c -F '    C:\data\docs\locked')" 2
import -window "$window" -frame "$shot_dir/settings-window.png" || fail "no screenshot"
red=$(convert "$shot_dir/settings-window.png" -fill black -fuzz 10% +opaque 'rgb(204,0,0)' \
  -fill white -opaque 'rgb(204,0,0)' -format '%[fx:mean*w*h]' info:)
[ "${red%.*}" -gt 200 ] || fail "failures are not drawn in red ($red red pixels)"
echo "ok: failures in red ($red red pixels); screenshot: $shot_dir/settings-window.png"
close_window

# 144 dpi.
in_folder wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f \
  >/dev/null 2>&1
start_window
check "client area at 144 dpi" "$(controls | sed -n 's/^client //p')" "990 720"
layout_fits 144
import -window "$window" -frame "$shot_dir/settings-window-144.png" || fail "no screenshot"
echo "screenshot: $shot_dir/settings-window-144.png"
close_window

# jdbak.ini in UTF-8, as Notepad saves it: the name outside code page 936 is
# kept, byte for byte. (At 144 dpi every coordinate is half as large again.)
# The last backup was yesterday: every two days, nothing is due.
iconv -f GBK -t UTF-8 "$ini" | sed "s#^lastdate=[0-9/]*#lastdate=$yesterday#" |
  bv_as_wine_user tee "$ini.utf8" >/dev/null
bv_as_wine_user mv "$ini.utf8" "$ini"
in_folder wine sc start ZelmDataBackup >/dev/null 2>&1
probe wait ZelmDataBackup 4 15 >/dev/null || fail "the service did not start again"
start_window
probe settext TSettingsForm 201 'C:\data\bøx' >/dev/null
probe settext TSettingsForm 202 'C:\data\backup' >/dev/null
click 205 255
# Every day at the minute at hand, typed with the user's "." and saved with
# the pair: due now, as the last backup was yesterday. The save lands about
# a second later and the service waits two for a file to settle; with less
# than 10 seconds of the minute left, the next minute it is.
at=$(date +%s)
[ $((at % 60)) -ge 50 ] && at=$((at + 60))
hour=$(date -d "@$at" +%H)
minute=$(date -d "@$at" +%M)
set_field 111 301 "1"
set_field 267 301 "$((10#$hour)).$minute"
click 90 415
wait_for 10 sh -c "grep -q '^dir3=' '$ini'" || fail "the pair was not saved: $(box_text)"
check "a name outside code page 936 kept in a UTF-8 jdbak.ini" \
  "$(tr -d '\r' <"$ini" | grep -e '^dir3=' -e '^to_dir3=')" "$(printf 'dir3=C:\\data\\bøx\nto_dir3=C:\\data\\backup')"
check "the comment kept in UTF-8" "$(head -1 "$ini" | tr -d '\r')" '; 由管理员手写的注释'
check "the schedule saved with ':'" "$(tr -d '\r' <"$ini" | grep -e '^interval=' -e '^time=')" \
  "$(printf 'interval=1\ntime=%s:%s:00' "$hour" "$minute")"
today_log="$folder/Log/$(date -d "@$at" +%Y-%-m-%-d).log"
at_minute() {
  tr -d '\r' <"$ini" | grep -qx "lastdate=$today" &&
    iconv -f GBK -t UTF-8 "$today_log" 2>/dev/null | tr -d '\r' |
    grep -qE "^\[[^ ]+ $hour[:.]$minute[:.][0-9]{2}\] 开始备份目录：\[C:\\\\data\\\\docs\]$"
}
wait_for 80 at_minute ||
  fail "no backup at $hour:$minute: $(iconv -f GBK -t UTF-8 "$today_log" 2>/dev/null | tail -5)"
check "scheduled, not caught up" "$(iconv -f GBK -t UTF-8 "$today_log" | grep -c '补做')" 0
echo "ok: the service backed up at the saved minute $hour:$minute"
# The log names the pair with '?' for ø, as the probe reads the panel too.
outside_shown() { panel_text | grep -qF "第3对 C:\\data\\b?x: 正常,$today "; }
wait_for 15 outside_shown || fail "the last backup of C:\\data\\bøx is not shown: $(panel_text)"
echo "ok: the window shows the last backup of the pair named outside code page 936"
close_window
echo "PASS"
