#!/usr/bin/env bash
# Vanished target: the backup target is a loop-mounted ext4 image that is
# unmounted (lazily, as when a disk is pulled) while a backup of many folders
# runs. The mount point then leads to the system disk below it. The job must
# stop with one failure line and write nothing there; once the disk is back,
# the next backup completes the mirror.
#
# Needs root for the mount; exits with 77 (skipped) otherwise.
# Usage: vanished_target.sh <path of brisvane>
# Environment: FAULT_FOLDERS (300), FAULT_SEED (random).
set -euo pipefail
source "$(dirname "$0")/common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: mounting the target disk needs root"
  exit 77
fi
fault_init "$1"
seed=${FAULT_SEED:-$$}
RANDOM=$seed
note "seed $seed (FAULT_SEED=$seed repeats the moments)"

target=$work/target
mkdir -p "$target"
mounted=""
fault_extra_cleanup() { if [ -n "$mounted" ]; then umount -l "$target" 2>/dev/null || true; fi; }
truncate -s 400M "$work/disk.img"
mkfs.ext4 -q -F -N 65536 "$work/disk.img"
mount_disk() {
  mount -o loop "$work/disk.img" "$target" 2>/dev/null || {
    echo "SKIP: no loop device can be mounted here"
    exit 77
  }
  mounted=yes
}
mount_disk

# Folders of 40 files of 8 KB.
fill_folder() {
  mkdir -p "$1"
  head -c $((40 * 8192)) /dev/urandom | split -b 8192 -a 2 - "$1/f"
}
folders=${FAULT_FOLDERS:-300}
src=$work/source/data
for d in $(seq "$folders"); do fill_folder "$src/d$d"; done

started='开始备份目录：'
completed='备份完成!'
gone='目标磁盘已不在,备份中止'
start_service
wait_log '服务启动!' 1 5 || fail "no start line"

# Times one whole backup, which leaves the mirror that the next ones replace.
request_backup "$src" "$target"
wait_log "$started" 1 10 || fail "the first backup did not start"
t0=$(date +%s%N)
wait_log "$completed" 1 120 || fail "the first backup did not complete"
duration=$((($(date +%s%N) - t0) / 1000000))
note "a backup of $((folders * 40)) files takes $duration ms; unmounting within that time"

stopped=0
for attempt in $(seq 8); do
  done_before=$(log_count "$completed")
  gone_before=$(log_count "$gone")
  started_before=$(log_count "$started")
  # Every file changed, and new folders: copies replaced in folders the
  # target has, and folders made. A job notices the gone disk when it makes
  # a folder (its held folders stay on the detached disk), so the new ones
  # lie all over the walk.
  find "$src" -type f -exec touch -d "@$((1600000000 + attempt * 100))" {} +
  for n in $(seq 5); do fill_folder "$src/new$attempt-$n"; done
  request_backup "$src" "$target"
  wait_log "$started" $((started_before + 1)) 10 || fail "attempt $attempt: no backup started"
  delay=$(((RANDOM * 32768 + RANDOM) % (duration * 3 / 4 + 1)))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  umount -l "$target"
  mounted=""
  # The job ends one way or the other.
  deadline=$((SECONDS + 60))
  while [ "$(log_count "$completed")" -eq "$done_before" ] && [ "$(log_count "$gone")" -eq "$gone_before" ]; do
    [ $SECONDS -lt $deadline ] || fail "attempt $attempt: the job neither completed nor stopped"
    sleep 0.05
  done
  sleep 0.5
  require_alive "attempt $attempt"
  [ -z "$(ls -A "$target")" ] || fail "attempt $attempt: after the disk went $delay ms into the backup, files were written to the disk below: $(find "$target" | head -5)"
  if [ "$(log_count "$gone")" -gt "$gone_before" ]; then
    [ "$(log_count "$gone")" -eq $((gone_before + 1)) ] || fail "attempt $attempt: more than one line for the gone disk"
    [ "$(log_count "$completed")" -eq "$done_before" ] || fail "attempt $attempt: a stopped job said it completed"
    stopped=$((stopped + 1))
  fi
  # The disk comes back; the next backup completes the mirror.
  mount_disk
  done_before=$(log_count "$completed")
  request_backup "$src" "$target"
  wait_log "$completed" $((done_before + 1)) 120 || fail "attempt $attempt: the backup after the disk came back did not complete"
  diff -r "$src" "$target/data" >/dev/null || fail "attempt $attempt: the backup after the disk came back is not the source"
  [ "$stopped" -lt 2 ] || break
done
stop_service
check_log_lines
[ "$stopped" -gt 0 ] || fail "the disk never went away during a job; nothing was proved"
note "PASS: $stopped jobs stopped with one line when their target disk went away, nothing was written to the disk below, and the next backups completed"
