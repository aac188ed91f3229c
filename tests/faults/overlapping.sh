#!/usr/bin/env bash
# Overlapping backups: a backup request (now_bak=1) at every tick starts a
# backup of the same folder pair, up to sixty a minute, while the jobs of
# earlier ticks still copy. The source's stamps move on
# every second, so every job replaces every copy; their content stays the
# same. While this goes on and after it, no copy may differ from its source
# (a torn or half-replaced copy would), no log line may be torn, and the
# service must keep ticking; afterwards its threads must come back to the
# main thread alone.
#
# Usage: overlapping.sh <path of brisvane> [seconds of overlapping backups, 60]
# Environment: FAULT_FOLDERS (40 folders of 100 files of 16 KB each).
set -euo pipefail
source "$(dirname "$0")/common.sh"
fault_init "$1"
duration=${2:-60}
folders=${FAULT_FOLDERS:-40}

src=$work/source/pair
mkdir -p "$src" "$work/target"
for d in $(seq "$folders"); do
  mkdir -p "$src/folder$d"
  head -c $((100 * 16384)) /dev/urandom | split -b 16384 -a 3 - "$src/folder$d/file"
done
# Big enough that a backup outlasts a tick, so that the next one overlaps it,
# also on a quiet machine whose disk takes 222 MB in 0.9 s.
for big in 1 2; do head -c $((${FAULT_BIG_MB:-128} << 20)) /dev/urandom >"$src/big$big.bin"; done
expected=$(tree_sums "$src")
file_count=$(wc -l <<<"$expected")

# Every copy is there and equal to its source, apart from copies still being
# made (their temporary files are not copies yet).
check_copies() {
  local found
  found=$(cd "$work/target/pair" && find . -type f ! -name '~brisvane-partial-*' -print0 |
    sort -z | xargs -0r sha256sum)
  local wrong
  wrong=$(comm -13 <(sort <<<"$expected") <(sort <<<"$found") | head -3)
  [ -z "$wrong" ] || fail "$1: copies that are not their source: $wrong"
  [ "$(wc -l <<<"$found")" -eq "$file_count" ] || [ "$1" != final ] ||
    fail "final: $(wc -l <<<"$found") copies of $file_count files"
}

# config [request]: the pair, with a backup request when an argument is given.
# The schedule itself never comes due.
config() {
  write_ini <<INI
[bak_config]
lastdate=$(today)
interval=36500
${1:+now_bak=1}
[bak_dir]
dir1=$src
to_dir1=$work/target
INI
}

stamp=$(date -d '2022-01-01' +%s)
move_stamps() {
  stamp=$((stamp + 2))
  find "$src" -type f -print0 | xargs -0 touch -d "@$stamp"
}

start_service
sleep 1
baseline=$(threads_of "$pid")
note "baseline: $baseline thread(s); $file_count files of $(du -sm "$src" | cut -f1) MB per backup"
started='开始备份目录：'
completed='备份完成!'

# A request at every tick, whatever the loop below takes to move the stamps.
(
  while :; do
    grep -q "^now_bak=1" "$prog/jdbak.ini" 2>/dev/null || config request
    sleep 0.2
  done
) &
requester=$!
end=$((SECONDS + duration))
max_threads=0
last_sample=$SECONDS
while [ $SECONDS -lt $end ]; do
  move_stamps
  require_alive "during the overlapping backups"
  threads=$(threads_of "$pid")
  [ "$threads" -gt $max_threads ] && max_threads=$threads
  if [ $((SECONDS - last_sample)) -ge 5 ]; then
    check_copies "after $((duration - end + SECONDS)) s"
    last_sample=$SECONDS
  fi
  sleep 0.5
done
kill "$requester"
wait "$requester" 2>/dev/null || true
config
backups=$(log_count "$started")
# The log tells too: a job started before the one before it wrote its summary.
at_once=$(cat "$prog"/Log/*.log | awk -v start="$started" '
  index($0, start) { if (++open > most) most = open }
  index($0, "备份统计:") { open-- }
  END { print most + 0 }')
note "$backups backups started in $duration s; up to $((max_threads - 1)) jobs ran at once ($at_once by the log)"
[ "$max_threads" -gt $((baseline + 1)) ] || [ "$at_once" -ge 2 ] ||
  fail "the jobs never overlapped; nothing was proved"
[ "$backups" -ge $((duration * 2 / 3)) ] || fail "only $backups backups in $duration s"

wait_threads_settle 120 || fail "$(($(threads_of "$pid") - 1)) threads still run two minutes later"
require_alive "after the overlapping backups"
# One more backup of the unchanged source, on its own, to show the service
# still works; its stamps all match, so it copies nothing.
before=$(log_count "$completed")
config request
wait_log "$completed" $((before + 1)) 10 || fail "no backup completed after the overlapping ones"
wait_threads_settle 30 || fail "the last job left a thread behind"
check_copies final
stop_service
check_log_lines
failures=$(log_count '备份失败')
note "PASS: $backups overlapping backups of one pair in $duration s, up to $((max_threads - 1)) jobs at once; every copy always equalled its source, $(log_count "$completed") jobs completed, $failures copies gave way to another job and said so, no log line was torn, and the threads came back to $baseline"
