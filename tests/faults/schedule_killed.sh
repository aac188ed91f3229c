#!/usr/bin/env bash
# A scheduled backup cut off by a stop: in each round the schedule comes due
# (interval=7, lastdate eight days back, the current minute, no catch_up),
# the service is stopped with SIGTERM at a random moment of the backup and
# started again. lastdate may name today only when
# every pair's completion line is in the log and the targets equal the
# sources; the restart must finish the backup, after the line that says it
# runs again, whatever catch_up says.
#
# Usage: schedule_killed.sh <path of brisvane>
# Environment: FAULT_ROUNDS (4), FAULT_FILES (60 files of 512 KB per pair),
# FAULT_SEED (random).
set -euo pipefail
source "$(dirname "$0")/common.sh"
fault_init "$1"
rounds=${FAULT_ROUNDS:-4}
files=${FAULT_FILES:-60}
seed=${FAULT_SEED:-$$}
RANDOM=$seed
note "seed $seed"

for pair in docs photos; do
  mkdir -p "$work/source/$pair"
  head -c $((files * 524288)) /dev/urandom |
    split -b 524288 -a 3 - "$work/source/$pair/file"
done

lastdate() { sed -n 's/^lastdate=//p' "$prog/jdbak.ini" | tr -d '\r'; }
completions() { log_count '\]备份完成!'; }
mirrored() {
  local pair
  for pair in docs photos; do
    [ "$(tree_sums "$work/source/$pair")" = "$(tree_sums "$work/target/$pair" 2>/dev/null)" ] ||
      return 1
  done
}

# lastdate=today claims a whole backup: both completion lines since the
# round began, and targets equal to their sources.
check_claim() {
  [ "$(lastdate)" = "$(today)" ] || return 0
  [ "$(($(completions) - completions_before))" -ge 2 ] ||
    fail "$1: lastdate is today without the completion lines"
  mirrored || fail "$1: lastdate is today but the targets are not whole"
}

reruns=0
for round in $(seq "$rounds"); do
  # Late in a minute the schedule might pass before the first tick.
  while [ "$(date +%-S)" -ge 45 ]; do sleep 1; done
  rm -rf "$work/target"
  mkdir -p "$work/target"
  write_ini <<INI
[bak_config]
lastdate=$(date -d '8 days ago' +%Y-%-m-%-d)
interval=7
time=$(date +%H:%M:00)
[bak_dir]
dir1=$work/source/docs
to_dir1=$work/target
dir2=$work/source/photos
to_dir2=$work/target
INI
  completions_before=$(completions)
  started_before=$(log_count '开始备份目录')
  start_service
  wait_log '开始备份目录' $((started_before + 2)) 5 || fail "round $round: no scheduled backup"
  sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
  stop_service
  check_claim "round $round, after the stop"
  cut_off=0
  [ "$(lastdate)" = "$(today)" ] || cut_off=1
  reruns_before=$(log_count '未完成,重新备份')
  # The restart may come within the scheduled minute; its line shows that
  # the mark, not the schedule, started the backup again.
  start_service
  for _ in $(seq 300); do
    check_claim "round $round, after the restart"
    [ "$(lastdate)" = "$(today)" ] && break
    sleep 0.1
  done
  [ "$(lastdate)" = "$(today)" ] || fail "round $round: the restart did not finish the backup"
  if [ "$cut_off" = 1 ]; then
    [ "$(log_count '未完成,重新备份')" -gt "$reruns_before" ] ||
      fail "round $round: the backup ran again without its line"
    reruns=$((reruns + 1))
  fi
  stop_service
  ! grep -q '^unfinished=' "$prog/Log/backup-state.ini" 2>/dev/null ||
    fail "round $round: the mark of an unfinished backup is still there"
done
check_log_lines
note "PASS: $rounds scheduled backups stopped at random moments ($reruns of them before they ended); each restart finished the backup, and lastdate never named a backup the log and the targets did not show"
