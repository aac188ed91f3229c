#!/usr/bin/env bash
# End to end on Linux: the foreground service, a jdbak.ini with two pairs (one
# source folder has a Chinese name) and now_bak=1. Both folders must be
# mirrored within seconds, lastdate must become today and now_bak disappear,
# and the log must hold the start line and the lines of both folders.
# stderr is what journald reads: each line carries its priority prefix and
# the text exactly as the log has it. A clean backup writes only <6> lines
# (the start, the pairs' starts and summaries); a backup with failures (a
# named pipe and a folder link) adds its failure lines and its summary at
# <4>; the stop comes at <6>.
# Then a scheduled minute two hours past with lastdate three days back: with
# catch_up=1 the service backs up within two seconds of its start; without it
# it does not, and it logs and warns about the missed backup once.
# After each stage, `brisvane status` (text and --json, which must agree)
# gives each pair's state and the exit code: clean 0, failures 1, a pair that
# never ran, an overdue pair and a refused jdbak.ini 2; 3 for a caller who
# may not read the log.
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- log:"; cat "$work"/prog/Log/*.log 2>/dev/null || true; exit 1; }
agrees=$(dirname "$0")/status_agrees.py
# status_is <exit code> <pair states, as "1 clean,2 never">: the text and the
# JSON of `brisvane status` agree and say so.
status_is() {
  local rc states
  set +e
  "$work/prog/brisvane" status >"$work/status.txt"
  rc=$?
  "$work/prog/brisvane" status --json >"$work/status.json"
  set -e
  states=$(python3 "$agrees" "$work/status.json" "$work/status.txt" "$rc" | paste -sd, -) ||
    fail "status: $states; text: $(cat "$work/status.txt")"
  [ "$rc $states" = "$1 $2" ] ||
    fail "status: exit code $rc, pairs $states, expected $1 $2: $(cat "$work/status.txt")"
  echo "status: $rc ($states)"
}

mkdir -p "$work/prog" "$work/文档/子目录" "$work/photos" "$work/target"
cp "$program" "$work/prog/brisvane"
printf 'report' > "$work/文档/报告.txt"
printf 'deep' > "$work/文档/子目录/deep.txt"
printf 'jpeg' > "$work/photos/p1.jpg"
cat > "$work/prog/jdbak.ini" <<INI
; kept as it is
[bak_config]
lastdate=2004-1-1
now_bak=1
[bak_dir]
dir1=$work/文档
to_dir1=$work/target
dir2=$work/photos/
to_dir2=$work/target
INI

"$work/prog/brisvane" 2>"$work/stderr" &
pid=$!
for _ in $(seq 50); do
  [ "$(cat "$work"/prog/Log/*.log 2>/dev/null | grep -c '备份完成!')" -ge 2 ] && break
  sleep 0.1
done
today=$(date +%Y-%-m-%-d)
log="$work/prog/Log/$today.log"
[ -f "$log" ] || fail "no log file $today.log"
cmp -s "$work/文档/报告.txt" "$work/target/文档/报告.txt" || fail "文档 not mirrored"
cmp -s "$work/文档/子目录/deep.txt" "$work/target/文档/子目录/deep.txt" || fail "subfolder not mirrored"
cmp -s "$work/photos/p1.jpg" "$work/target/photos/p1.jpg" || fail "photos not mirrored"
# Recorded at the tick after the last job has ended.
for _ in $(seq 20); do
  grep -qx "lastdate=$today" "$work/prog/jdbak.ini" && break
  sleep 0.1
done
grep -qx "lastdate=$today" "$work/prog/jdbak.ini" || fail "lastdate is not today"
! grep -q now_bak "$work/prog/jdbak.ini" || fail "now_bak still there"
grep -q '^; kept as it is' "$work/prog/jdbak.ini" || fail "comment lost"

line='^\[[0-9-]+ [0-9]+:[0-9]{2}:[0-9]{2}\] '
grep -qF "Nobrel单机版 V${BV_VERSION:?the product version, set by ctest} " "$log" || fail "start line version"
grep -qE "${line}Nobrel单机版 V[0-9.]+ .{11}\. 服务启动!"$'\r'"$" "$log" || fail "start line"
grep -qE "${line}开始备份目录：\[$work/文档\]"$'\r'"$" "$log" || fail "start of pair 1"
grep -qE "${line}开始备份目录：\[$work/photos/\]"$'\r'"$" "$log" || fail "start of pair 2"
grep -qE "${line}目录\[$work/文档/\]备份完成!"$'\r'"$" "$log" || fail "completion of pair 1"
grep -qE "${line}目录\[$work/photos/\]备份完成!"$'\r'"$" "$log" || fail "completion of pair 2"
summary='目录\[[^]]*\]备份统计:检查文件[0-9]+个,复制文件[0-9]+个,共[0-9]+字节,失败[0-9]+个,跳过文件夹链接[0-9]+个,用时[0-9]+\.[0-9]秒'
grep -qE "${line}目录\[$work/文档/\]备份统计:检查文件2个,复制文件2个,共10字节,失败0个,跳过文件夹链接0个,用时[0-9]+\.[0-9]秒"$'\r'"$" "$log" ||
  fail "summary of pair 1"
[ "$(grep -cE "$summary" "$log")" = 2 ] || fail "not one summary line a pair"
! grep -qvE '^<[346]>' "$work/stderr" || fail "a line on stderr without its priority"
! grep -qE '^<[34]>' "$work/stderr" || fail "a clean backup warned: $(cat "$work/stderr")"
grep -qxF "<6>开始备份目录：[$work/文档]" "$work/stderr" || fail "no start of pair 1 on stderr"
grep -qE "^<6>目录\[$work/文档/\]备份统计:检查文件2个,.*失败0个" "$work/stderr" ||
  fail "no clean summary of pair 1 on stderr"
grep -qE "^<6>Nobrel单机版 V.* 服务启动!$" "$work/stderr" || fail "no start line on stderr"
status_is 0 "1 clean,2 clean"
grep -qx "服务正在运行(进程$pid)" "$work/status.txt" || fail "status: $(head -1 "$work/status.txt")"

kill -TERM "$pid"
for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null || fail "still running after SIGTERM"
wait "$pid" || true
pid=""

stop() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
}

# --- A backup with failures ------------------------------------------------
mkdir -p "$work/odd/sub"
printf 'ok' >"$work/odd/ok.txt"
mkfifo "$work/odd/pipe"
ln -s "$work/photos" "$work/odd/sub/link"
printf '[bak_config]\nnow_bak=1\n[bak_dir]\ndir1=%s\nto_dir1=%s\n' "$work/odd" "$work/target" \
  >"$work/prog/jdbak.ini"
"$work/prog/brisvane" 2>"$work/stderr" &
pid=$!
for _ in $(seq 50); do
  grep -q "目录\[$work/odd/\]备份统计" "$log" && break
  sleep 0.1
done
sleep 0.2
stop
odd_summary=$(grep -aE "目录\[$work/odd/\]备份统计" "$log" | tr -d '\r' | sed 's/^\[[^]]*\] //')
[[ "$odd_summary" =~ ^目录\[$work/odd/\]备份统计:检查文件2个,复制文件1个,共2字节,失败2个,跳过文件夹链接1个,用时[0-9]+\.[0-9]秒$ ]] ||
  fail "summary of a backup with failures: '$odd_summary'"
# Once: the job's own warning repeats the line the log sent just before.
[ "$(grep -cxF "<4>$odd_summary" "$work/stderr")" = 1 ] ||
  fail "stderr after a backup with failures: '$(cat "$work/stderr")'"
[ "$(grep -c "^<4>$work/odd/.* 备份失败,原因:" "$work/stderr")" = 2 ] ||
  fail "not the two failure lines on stderr: '$(cat "$work/stderr")'"
grep -qE "^<6>Nobrel单机版 V.* 服务停止!$" "$work/stderr" || fail "no stop line on stderr"
status_is 1 "1 failures"
grep -qx "服务未运行" "$work/status.txt" || fail "status: $(head -1 "$work/status.txt")"
grep -qF "    $work/odd/" "$work/status.txt" || fail "status: no failure lines"
# A user who may not read the log gets no answer rather than a wrong one.
chmod 755 "$work" "$work/prog"
set +e
setpriv --reuid=nobody --regid=nogroup --clear-groups "$work/prog/brisvane" status \
  >/dev/null 2>"$work/status.err"
rc=$?
set -e
chmod 700 "$work"
[ "$rc" = 3 ] && grep -q "^无法读取日志目录\[$work/prog/Log\]" "$work/status.err" ||
  fail "status without the right to read the log: exit code $rc, $(cat "$work/status.err")"
printf 'dir2=%s\nto_dir2=%s\n' "$work/not yet" "$work/target" >>"$work/prog/jdbak.ini"
status_is 2 "1 failures,2 never"

# A jdbak.ini that others may change: the service refuses it, as an error.
chmod o+w "$work/prog/jdbak.ini"
status_is 2 "1 refused,2 refused"
"$work/prog/brisvane" 2>"$work/stderr" &
pid=$!
for _ in $(seq 30); do
  grep -q '^<3>拒绝按' "$work/stderr" && break
  sleep 0.1
done
stop
grep -qE "^<3>拒绝按\[$work/prog/jdbak.ini\]备份:.*,不执行任何备份$" "$work/stderr" ||
  fail "no refusal at <3>: $(cat "$work/stderr")"
chmod o-w "$work/prog/jdbak.ini"
three_days_back=$(date -d '3 days ago' +%Y-%-m-%-d)
two_hours_past=$(date -d '2 hours ago' +%H:%M:00)
for catch_up in 1 0; do
  rm -rf "$work/prog/Log" "$work/late"
  mkdir "$work/late"
  {
    printf '[bak_config]\nlastdate=%s\ninterval=1\ntime=%s\n' "$three_days_back" "$two_hours_past"
    [ "$catch_up" = 1 ] && printf 'catch_up=1\n'
    printf '[bak_dir]\ndir1=%s\nto_dir1=%s\n' "$work/photos" "$work/late"
  } >"$work/prog/jdbak.ini"
  started=$(date +%s%N)
  "$work/prog/brisvane" 2>"$work/stderr" &
  pid=$!
  if [ "$catch_up" = 1 ]; then
    for _ in $(seq 40); do
      [ -f "$work/late/photos/p1.jpg" ] && break
      sleep 0.05
    done
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    cmp -s "$work/photos/p1.jpg" "$work/late/photos/p1.jpg" || fail "catch-up: no backup within 2 s"
    sleep 1.5
    stop
    grep -qx "lastdate=$today" "$work/prog/jdbak.ini" || fail "catch-up: lastdate is not today"
    grep -qE "${line}补做错过的计划备份：时间\[$two_hours_past\],上次备份\[$three_days_back\]"$'\r'"$" "$log" ||
      fail "catch-up: no catch-up line"
    [ "$(grep -c '开始备份目录' "$log")" = 1 ] || fail "catch-up: not exactly one backup"
    echo "caught up after ${elapsed_ms} ms"
  else
    sleep 2.5
    stop
    [ ! -e "$work/late/photos" ] || fail "no catch-up: backed up all the same"
    grep -qx "lastdate=$three_days_back" "$work/prog/jdbak.ini" || fail "no catch-up: lastdate changed"
    warning="错过计划备份：时间[$two_hours_past],上次备份[$three_days_back],未设catch_up=1,不补做"
    [ "$(grep -cxF "] $warning"$'\r' <(sed 's/^\[[^]]*//' "$log"))" = 1 ] ||
      fail "no catch-up: the log does not hold the warning once"
    [ "$(grep -vE '^<6>Nobrel单机版 V.* 服务(启动|停止)!$' "$work/stderr")" = "<4>$warning" ] ||
      fail "no catch-up: stderr holds '$(cat "$work/stderr")'"
    # The last backup of the pair, before the day it fell due: overdue.
    printf '[%s 1:00:00] 开始备份目录：[%s]\r\n[%s 1:00:01] 目录[%s/]备份统计:检查文件1个,复制文件0个,共0字节,失败0个,跳过文件夹链接0个,用时0.1秒\r\n' \
      "$three_days_back" "$work/photos" "$three_days_back" "$work/photos" \
      >"$work/prog/Log/$three_days_back.log"
    touch -d '3 days ago' "$work/prog/Log/$three_days_back.log"
    status_is 2 "1 overdue"
  fi
done
echo "PASS"
