#!/usr/bin/env bash
# End to end on Linux, with the clock set by libfaketime: the daemon meets
# each thing that used to keep the schedule back in silence, and either backs
# up or says why not in the log and on stderr, once.
#   cut off      a backup stopped halfway runs again at the next start, with
#                its line, although catch_up is off and its minute is gone
#   future       a lastdate after today is due, with a line
#   time         2:30, 02:30 and 2:30:00 are the minute; 25:00:00 gets a line
#   lastdate     2024/3/19 does not block now_bak; 19.03.2024 is due, with a line
#   unwritable   a jdbak.ini the service may not write: the backup runs, and a
#                line says lastdate was not recorded
#   bom          a byte-order mark before [bak_config] hides nothing
#   full disk    the program's disk is full: lastdate is written in place
#   interval 0   one backup in the configured minute
#   clock moved  set back a day and forward past a minute: one backup per
#                due minute, with and without catch_up
#   slow writer  an order saved before its pairs waits for them
#   disk gone    a missing target on another disk than last time is not made;
#                the pair is owed, and the daemon started again backs it up
#                at the next day's minute, whatever interval says
# Needs the faketime program (exit 77 without it); the unwritable and full
# disk cases need root and are left out without it.
#
# Usage: schedule_faketime_native_test.sh <path of brisvane>
set -euo pipefail
program=$(readlink -f "$1")
# The library itself, so that the daemon is the process that gets the stop.
faketime_lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -n 1)
[ -n "$faketime_lib" ] || { echo "SKIP: no libfaketime (package faketime)"; exit 77; }
work=$(mktemp -d)
chmod 755 "$work"
pid=""
mounted=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL [$case]: $*"
  cat "$prog"/Log/*.log 2>/dev/null | tail -n 12
  tail -n 5 "$work/stderr" 2>/dev/null
  exit 1
}

mkdir -p "$work/source/docs"
for i in $(seq 24); do head -c 1048576 /dev/urandom >"$work/source/docs/f$i"; done

# A fresh program folder $prog with the given jdbak.ini text (from stdin).
setup() {
  case=$1
  prog=$work/$case
  mkdir -p "$prog"
  cp "$program" "$prog/brisvane"
  rm -rf "$work/target"
  mkdir -p "$work/target"
  cat >"$prog/jdbak.ini"
  # Written well before the start: a file changed a moment ago waits to settle.
  touch -d "@$(($(date +%s) - 60))" "$prog/jdbak.ini"
}
pair() { printf '[bak_dir]\ndir1=%s\nto_dir1=%s\n' "$work/source/docs" "$work/target"; }

# run <fake start "YYYY-MM-DD HH:MM:SS"> <seconds, "started" to stop as soon
# as a backup has started, or "until:<command>" to stop once the command
# succeeds> [setpriv arguments]
run() {
  : >"$work/stderr"
  (cd "$prog" && exec ${3:+setpriv $3} env LD_PRELOAD="$faketime_lib" FAKETIME="@$1" \
    ./brisvane 2>>"$work/stderr") &
  pid=$!
  if [ "$2" = started ]; then
    for _ in $(seq 500); do
      grep -q '开始备份目录' "$prog"/Log/*.log 2>/dev/null && break
      sleep 0.01
    done
  elif [ "${2#until:}" != "$2" ]; then
    for _ in $(seq 300); do
      eval "${2#until:}" && break
      sleep 0.01
    done
  else
    sleep "$2"
  fi
  kill -TERM "$pid"
  wait "$pid" || fail "exit code $? after SIGTERM"
  pid=""
}
log() { cat "$prog"/Log/*.log 2>/dev/null | tr -d '\r'; }
count() { log | grep -cF -- "$1" || true; }
lastdate() { sed -n 's/^lastdate=//p' "$prog/jdbak.ini" | tr -d '\r'; }
mirrored() { diff -r "$work/source/docs" "$work/target/docs" >/dev/null 2>&1; }
# The line is in the log once and on stderr once.
reported_once() {
  [ "$(count "$1")" -eq 1 ] || fail "'$1' is $(count "$1") times in the log"
  [ "$(grep -cF -- "$1" "$work/stderr" || true)" -eq 1 ] || fail "'$1' not once on stderr"
}

setup "cut off" <<INI
[bak_config]
lastdate=2024-2-20
interval=7
time=02:30:00
$(pair)
INI
run "2024-03-05 02:29:59" started
mirrored && echo "note: the backup ended before the stop"
[ "$(lastdate)" = 2024-2-20 ] || mirrored || fail "lastdate $(lastdate) before the backup ended"
run "2024-03-05 09:00:00" 2.2
mirrored || fail "the restart did not finish the backup"
[ "$(lastdate)" = 2024-3-5 ] || fail "lastdate $(lastdate) after the restart"
[ "$(count '上次备份[2024-3-5]未完成,重新备份')" -eq 1 ] || mirrored || fail "no line for the repeat"

setup future <<INI
[bak_config]
lastdate=2024-12-1
time=02:30:00
$(pair)
INI
run "2024-03-05 02:29:59" 2.2
mirrored || fail "no backup"
[ "$(lastdate)" = 2024-3-5 ] || fail "lastdate $(lastdate)"
reported_once "上次备份日期[2024-12-1]晚于今天[2024-3-5],按到期处理"

for time in 2:30 02:30 2:30:00; do
  setup "time $time" <<INI
[bak_config]
lastdate=2024-3-1
time=$time
$(pair)
INI
  run "2024-03-05 02:29:59" 2.2
  mirrored || fail "no backup at $time"
done
setup "time 25:00:00" <<INI
[bak_config]
lastdate=2024-2-24
catch_up=1
time=25:00:00
$(pair)
INI
run "2024-03-05 02:29:58" 2.2
reported_once "无法识别计划时间time=[25:00:00](应为02:30或02:30:00),不执行计划备份"

setup "lastdate now_bak" <<INI
[bak_config]
lastdate=2024/3/19
now_bak=1
$(pair)
INI
run "2024-03-05 14:00:00" 2.2
mirrored || fail "now_bak was blocked"
[ "$(lastdate)" = 2024-3-5 ] || fail "lastdate $(lastdate)"
setup "lastdate 19.03.2024" <<INI
[bak_config]
lastdate=19.03.2024
time=02:30:00
$(pair)
INI
run "2024-03-05 02:29:59" 2.2
mirrored || fail "no backup"
reported_once "无法识别上次备份日期[19.03.2024](日期格式yyyy-M-d),按到期处理"

setup bom < <(printf '\xEF\xBB\xBF[bak_config]\nnow_bak=1\n'; pair)
run "2024-03-05 14:00:00" 2.2
mirrored || fail "no backup"
[ "$(grep -c 'bak_config' "$prog/jdbak.ini")" -eq 1 ] || fail "a second section: $(cat "$prog/jdbak.ini")"
grep -q now_bak "$prog/jdbak.ini" && fail "now_bak still there"

setup "interval 0" <<INI
[bak_config]
lastdate=2024-3-5
interval=0
time=02:30:00
$(pair)
INI
run "2024-03-05 02:29:59" 2.2
[ "$(count '开始备份目录')" -eq 1 ] || fail "$(count '开始备份目录') backups in the minute"

# The clock moved while the daemon runs (a timestamp file it reads at each
# look): set back a day after a backup, then forward past the next day's
# minute. One backup per due minute: the day set back is due once and
# recorded although earlier than before; the minute passed is caught up once
# with catch_up=1, and not at all without.
mkdir -p "$work/small"
echo small >"$work/small/f"
for catch_up in 1 0; do
  setup "clock moved catch_up=$catch_up" <<INI
[bak_config]
time=14:07:00
catch_up=$catch_up
[bak_dir]
dir1=$work/small
to_dir1=$work/target
INI
  clock=$work/clock
  set_clock() { echo "$(($(date -d "$1" +%s) - $(date +%s)))" >"$clock"; }
  wait_lastdate() {
    for _ in $(seq 100); do [ "$(lastdate)" = "$1" ] && return; sleep 0.05; done
    fail "lastdate $(lastdate), not $1"
  }
  set_clock "2024-03-06 14:06:59"
  : >"$work/stderr"
  # Only the wall clock moves, as when an administrator sets it.
  (cd "$prog" && exec env LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$clock" \
    FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 ./brisvane 2>>"$work/stderr") &
  pid=$!
  wait_lastdate 2024-3-6
  set_clock "2024-03-05 14:07:30"
  wait_lastdate 2024-3-5
  # Forward past the minute: caught up once (without catch_up the unit tests
  # see it pass with its warning).
  if [ "$catch_up" = 1 ]; then
    set_clock "2024-03-06 14:30:00"
    wait_lastdate 2024-3-6
  fi
  sleep 1.2  # a tick more, which must start nothing
  kill -TERM "$pid"
  wait "$pid" || fail "exit code $? after SIGTERM"
  pid=""
  backups=$(count '开始备份目录')
  [ "$backups" -eq $((2 + catch_up)) ] || fail "$backups backups"
done

# A writer that saves in two parts with a pause between them: the order in the
# first part waits for the pairs of the second, and nothing is lost.
setup "slow writer" </dev/null
rm -f "$prog/jdbak.ini"
(cd "$prog" && exec ./brisvane 2>>"$work/stderr") &
pid=$!
{ printf '[bak_config]\nnow_bak=1\n'; sleep 3; pair; } >"$prog/jdbak.ini"
for _ in $(seq 100); do mirrored && [ -n "$(lastdate)" ] && break; sleep 0.05; done
kill -TERM "$pid"
wait "$pid" || fail "exit code $? after SIGTERM"
pid=""
mirrored || fail "no backup"
grep -q "^to_dir1=$work/target" "$prog/jdbak.ini" || fail "the second part was lost: $(cat "$prog/jdbak.ini")"
grep -q now_bak "$prog/jdbak.ini" && fail "now_bak still there"
[ "$(count '开始备份目录')" -eq 1 ] || fail "$(count '开始备份目录') backups"

# A target whose disk is gone: its folder would be made on the disk of the
# mount point. A tmpfs stands in for the disk where root may mount one;
# elsewhere the recorded volume is made another's.
setup "disk gone" <<INI
[bak_config]
now_bak=1
[bak_dir]
dir1=$work/small
to_dir1=$work/usb/backup
INI
mkdir -p "$work/usb"
mount -t tmpfs -o size=1m tmpfs "$work/usb" 2>/dev/null && mounted=$work/usb
run "2024-03-05 14:00:00" "until:grep -qs '^t[0-9a-f]*=' '$prog/Log/backup-state.ini'"
[ -f "$work/usb/backup/small/f" ] || fail "no first backup"
if [ -n "$mounted" ]; then
  umount "$work/usb"
  mounted=""
else
  rm -rf "$work/usb/backup"
  sed -i 's/^\(t[0-9a-f]*=\)/\1elsewhere-/' "$prog/Log/backup-state.ini"
fi
printf '[bak_config]\nnow_bak=1\nlastdate=2024-3-5\ninterval=7\n[bak_dir]\ndir1=%s\nto_dir1=%s\n' \
  "$work/small" "$work/usb/backup" >"$prog/jdbak.ini"
touch -d "@$(($(date +%s) - 60))" "$prog/jdbak.ini"
run "2024-03-05 14:01:00" "until:[ \$(count '可能未连接') -ge 1 ]"
[ ! -e "$work/usb/backup" ] || fail "the target was made on the mount point's disk"
reported_once "$work/small 备份失败,原因:目标目录[$work/usb/backup]不存在,所在的磁盘可能未连接"
grep -qs '^p[0-9a-f]*=' "$prog/Log/backup-state.ini" || fail "the pair is not owed in the state file"
# The target is there again; the next day's minute (00:00) is not due by
# interval, but the pair is owed.
mkdir -p "$work/usb/backup"
run "2024-03-06 00:00:00" "until:[ -f '$work/usb/backup/small/f' ] && ! grep -qs '^p[0-9a-f]*=' '$prog/Log/backup-state.ini'"
[ -f "$work/usb/backup/small/f" ] || fail "the owed pair was not backed up after the restart"
! grep -qs '^p[0-9a-f]*=' "$prog/Log/backup-state.ini" || fail "the pair is still owed"
[ "$(lastdate)" = 2024-3-5 ] || fail "lastdate $(lastdate) after the owed pair ran"

if [ "$(id -u)" -eq 0 ]; then
  setup unwritable <<INI
[bak_config]
lastdate=2024-3-1
now_bak=1
$(pair)
INI
  chown nobody "$prog" "$work/target"
  chmod 0644 "$prog/jdbak.ini"
  run "2024-03-05 14:00:00" 2.2 "--reuid=nobody --regid=nogroup --clear-groups"
  mirrored || fail "no backup"
  [ "$(lastdate)" = 2024-3-1 ] || fail "lastdate $(lastdate)"
  reported_once "无法写入[$prog/jdbak.ini],"
  [ "$(count '开始备份目录')" -eq 1 ] || fail "the unremovable now_bak started $(count '开始备份目录') backups"

  # A disk just big enough for the program, filled up to its last byte.
  setup "full disk" <<INI
[bak_config]
lastdate=2024-3-1
now_bak=1
$(pair)
INI
  disk=$work/disk
  mkdir -p "$disk"
  if mount -t tmpfs -o size=$(($(stat -c %s "$program") + 262144)) tmpfs "$disk" 2>/dev/null; then
    mounted=$disk
    cp -a "$prog/." "$disk/"
    prog=$disk
    mkdir "$prog/Log"
    head -c 100000000 /dev/zero >"$disk/filler" 2>/dev/null || true
    run "2024-03-05 14:00:00" 2.2
    mirrored || fail "no backup"
    [ "$(lastdate)" = 2024-3-5 ] || fail "lastdate $(lastdate) on a full disk"
    umount "$disk"
    mounted=""
  else
    echo "note: no tmpfs mount here; the full disk case is left out"
  fi
fi
echo "PASS"
