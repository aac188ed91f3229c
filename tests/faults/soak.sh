#!/usr/bin/env bash
# Soak: the service ticks for a long time (ten minutes unless told) with a
# backup requested through now_bak every three seconds. Each backup copies
# the files touched since the last one and logs the failure of a named pipe
# that lies in the source. Its resident memory must stay flat (the last
# quarter of the run no higher than the second quarter, give or take a small
# allowance), its open files and threads too: before every request, and at
# the end, the main thread runs alone, since a finished job leaves no thread
# behind. Every requested backup must complete.
#
# Usage: soak.sh <path of brisvane> [seconds, 600]
set -euo pipefail
source "$(dirname "$0")/common.sh"
fault_init "$1"
duration=${2:-600}
period=3

src=$work/source/soak
mkdir -p "$work/target"
for d in 1 2 3 4; do
  mkdir -p "$src/folder$d"
  for f in $(seq 50); do head -c 4096 /dev/urandom >"$src/folder$d/file$f"; done
done
mkfifo "$src/pipe"

start_service
wait_log '服务启动!' 1 5 || fail "no start line"
sleep 1
fds_of() { ls "/proc/$pid/fd" | wc -l; }
baseline_fds=$(fds_of)
completed='备份完成!'

rss_samples=()
requests=0
stamp=$(date -d '2023-01-01' +%s)
end=$((SECONDS + duration))
while [ $SECONDS -lt $end ]; do
  require_alive "after $requests backups"
  threads=$(threads_of "$pid")
  [ "$threads" -eq 1 ] || {
    wait_threads_settle 5 || fail "$((threads - 1)) threads left over before backup $((requests + 1))"
  }
  rss_samples+=("$(rss_kb_of "$pid")")
  # A tenth of the files change each time, so each backup copies some.
  stamp=$((stamp + 2))
  find "$src" -name "file$((requests % 10))*" -exec touch -d "@$stamp" {} +
  request_backup "$src" "$work/target"
  requests=$((requests + 1))
  sleep $period
done
wait_log "$completed" "$requests" 30 ||
  fail "$(log_count "$completed") of $requests backups completed"
wait_threads_settle 10 || fail "threads left over after the last backup"
rss_samples+=("$(rss_kb_of "$pid")")
fds=$(fds_of)
[ "$fds" -le "$baseline_fds" ] || fail "open files grew from $baseline_fds to $fds"
[ "$(log_count ' 备份失败,原因:not a regular file')" -ge "$requests" ] ||
  fail "the pipe's failure line is missing from some backups"

# Mean of the samples from index $1 up to (not including) $2.
mean() {
  local sum=0 i
  for ((i = $1; i < $2; i++)); do sum=$((sum + rss_samples[i])); done
  echo $((sum / ($2 - $1)))
}
n=${#rss_samples[@]}
[ "$n" -ge 8 ] || fail "too short a run to judge: $n samples"
early=$(mean $((n / 4)) $((n / 2)))
late=$(mean $((n * 3 / 4)) "$n")
allowance=$((early / 20 > 512 ? early / 20 : 512))
note "resident memory: first ${rss_samples[0]} KB, second quarter $early KB, last quarter $late KB; $requests backups"
[ "$late" -le $((early + allowance)) ] ||
  fail "resident memory grew from $early KB to $late KB over $requests backups"
stop_service
check_log_lines
note "PASS: $requests backups in $duration s; memory stayed flat ($early KB, then $late KB), open files stayed at $baseline_fds, no thread outlived its job, every backup completed"
