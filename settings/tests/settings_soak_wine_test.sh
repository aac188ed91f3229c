#!/usr/bin/env bash
# The settings window saving once a second for a minute beside the running
# service under Wine, in cycles of six seconds: an order ("立即备份"), a save
# that changes keep_days and time, three saves that change nothing (each
# still reloads the file), and another that changes them. The quiet seconds
# let the service take the order, back up and write lastdate while the
# window goes on saving. Checks, at every second and at the end:
#  - no save lost: the file holds every value saved, and pair 2 whole;
#  - the window never shows a value that is not in the file: after each
#    save its fields, and pair 2 as its list gives it, equal the file's;
#  - no message box: no save and no order refused;
#  - no order lost: each is taken before the next, and the log holds one
#    backup per order;
#  - no lastdate lost: once the service wrote today's, it stays;
#  - nothing in the log about a file that could not be read or written.
# Slow by nature: ctest runs it only when asked (label manual).
#   settings_soak_wine_test.sh settings.exe Brisvane.exe window_probe.exe gbk|utf8 [SECONDS]
set -uo pipefail
settings_exe=$1
service_exe=$2
probe_exe=$3
encoding=$4
seconds=${5:-60}
failure_shot=settings-soak-$encoding-failure
. "$(dirname "$0")/../../window/tests/window_test_common.sh" "Brisvane Soak" \
  "$settings_exe:settings.exe" "$service_exe:Brisvane.exe" "$probe_exe:window_probe.exe"
. "$(dirname "$0")/settings_window_common.sh"

data="$prefix/drive_c/data"
ini="$folder/jdbak.ini"
bv_as_wine_user mkdir -p "$folder/Log" "$data/docs" "$data/photos" "$data/backup"
printf 'one' | bv_as_wine_user tee "$data/docs/a.txt" >/dev/null
printf 'jpeg' | bv_as_wine_user tee "$data/photos/p.jpg" >/dev/null

# The scheduled hour lies half a day away, and the missed backup of 2020 is
# not made up: only orders back up.
hour=$(((10#$(date +%H) + 12) % 24))
stored() {  # stored TEXT: in the file's encoding, with CR LF
  if [ "$encoding" = gbk ]; then
    printf '%s' "$1" | iconv -f UTF-8 -t GBK
  else
    printf '%s' "$1"
  fi
}
{
  for line in '; 管理员的注释' '[bak_config]' 'lastdate=2020/1/1' 'interval=1' \
    "$(printf 'time=%02d:00:00' "$hour")" 'keep_days=1' '[bak_dir]' \
    'dir1=C:\data\docs' 'to_dir1=C:\data\backup' 'dir2=C:\data\photos' \
    'to_dir2=C:\data\backup'; do
    stored "$line"
    printf '\r\n'
  done
} | bv_as_wine_user tee "$ini" >/dev/null

ini_text() {
  if [ "$encoding" = gbk ]; then iconv -f GBK -t UTF-8 <"$ini"; else cat "$ini"; fi | tr -d '\r'
}
value() { ini_text | sed -n "s/^$1=//p" | head -1; }
today=$(date +%Y/%-m/%-d)
log_text() { iconv -f GBK -t UTF-8 "$folder/Log/$(date +%Y-%-m-%-d).log" 2>/dev/null | tr -d '\r'; }
backups() { log_text | grep -c -F '开始备份目录：[C:\data\docs]'; }

install_running_service
start_window

# The window, with pair 2 selected, against the file: source, target,
# interval, time and keep_days as its fields hold them.
shows_the_file() {
  local shown file
  xdotool mousemove --window "$window" 100 50 click 1
  # The probe answered nothing once in some hundreds of calls on a busy
  # machine, while the window showed the file's values: it is asked again.
  for _ in 1 2 3; do
    shown=$(probe gettext TSettingsForm 201 202 203 204 205)
    [ "$(echo "$shown" | wc -l)" -eq 5 ] && break
    echo "note: the probe answered '$shown'" >&2
  done
  file=$(ini_text)
  ini_value() { echo "$file" | sed -n "s/^$1=//p" | head -1; }
  local expected
  expected=$(printf '%s\n' "$(ini_value dir2)" "$(ini_value to_dir2)" \
    "$(ini_value interval)" "$(ini_value time | cut -c1-5)" "$(ini_value keep_days)")
  [ "$shown" = "$expected" ] && return 0
  echo "window: $(echo "$shown" | tr '\n' ' ')"
  echo "file: $(echo "$file" | tr '\n' ' ')"
  return 1
}
holds() {  # holds KEEP_DAYS TIME: the file holds what was saved, pairs whole
  [ "$(value keep_days)" = "$1" ] && [ "$(value time)" = "$2" ] &&
    [ "$(value dir2)" = 'C:\data\photos' ] && [ "$(value to_dir2)" = 'C:\data\backup' ]
}
order_taken() { ! ini_text | grep -q '^now_bak='; }

keep=1
time=$(printf '%02d:00:00' "$hour")
orders=0
saves=0
lastdate_seen=""
started=$SECONDS
for i in $(seq "$seconds"); do
  case $((i % 6)) in
    1)
      # The order before must be gone from the file.
      wait_for 6 order_taken || fail "second $i: order $orders was not taken: $(ini_text | tr '\n' ' ')"
      xdotool mousemove --window "$window" 164 277 click 1
      orders=$((orders + 1))
      ;;
    2 | 0)
      keep=$((keep + 1))
      time=$(printf '%02d:%02d:00' "$hour" $((i % 60)))
      set_field 130 227 "$keep"
      set_field 178 201 "${time:0:5}"
      xdotool mousemove --window "$window" 60 277 click 1
      saves=$((saves + 1))
      ;;
    *)
      xdotool mousemove --window "$window" 60 277 click 1
      saves=$((saves + 1))
      ;;
  esac
  wait_for 3 holds "$keep" "$time" || fail "second $i: the save of keep_days=$keep time=$time is lost: $(ini_text | tr '\n' ' ')"
  no_box || fail "second $i: a box: $(box_text)"
  report=$(shows_the_file) || fail "second $i: the window shows what the file does not hold: $report"
  lastdate=$(value lastdate)
  [ "$lastdate_seen" = "$today" ] && [ "$lastdate" != "$today" ] &&
    fail "second $i: lastdate $today lost, the file holds '$lastdate'"
  lastdate_seen=$lastdate
  # Once a second as far as Wine keeps up.
  pause=$((started + i - SECONDS))
  [ "$pause" -gt 0 ] && sleep "$pause"
done
elapsed=$((SECONDS - started))

wait_for 10 order_taken || fail "the last order was not taken"
all_started() { [ "$(backups)" -ge "$orders" ]; }
all_ended() { [ "$(log_text | grep -c '备份统计')" -ge $((orders * 2)) ]; }
wait_for 10 all_started
check "one backup per order ($orders orders)" "$(backups)" "$orders"
wait_for 10 all_ended || fail "the backups did not all end"
# The tick after the last job records lastdate.
lastdate_is_today() { [ "$(value lastdate)" = "$today" ]; }
wait_for 5 lastdate_is_today
check "lastdate" "$(value lastdate)" "$today"
check "no file that could not be read or written" \
  "$(log_text | grep -c -e '无法写入' -e '无法读取')" 0
check "the comment kept" "$(ini_text | head -1)" '; 管理员的注释'
echo "ok: $saves saves and $orders orders in $elapsed s"
close_window
echo "PASS"
