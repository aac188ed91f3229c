#!/usr/bin/env bash
# Killed mid-copy: the service is killed with SIGKILL at a random moment of a
# backup that replaces large copies, twenty times. After each kill every copy
# in the target must be the previous version or the new one, never a partial
# one, and jdbak.ini must still hold its folder pairs; the next backup must
# then complete the mirror and leave no temporary file behind. Each backup
# also copies a large new file saved just before it, whose copy cut short
# would carry a time within its source's two-second grain: it must be absent
# or whole after the kill, and whole after the next backup. With
# FAULT_KEEP_DAYS set, replaced copies are kept: a copy that is the new
# version after a kill must have the previous one beside it in a version
# folder. With FAULT_DISK=exfat the target is an exFAT image (mounted through
# FUSE on a loop device), which holds no hard links: there a replaced copy is
# moved into its version folder before the new copy takes its name, so a kill
# between the two may leave the name empty, but only with the previous
# version kept (needs root). With FAULT_COPY_THREADS, several copies are in
# flight when the kill lands (as many as the workers where the files are
# below the size that counts as big).
#
# Usage: killed_mid_copy.sh <path of brisvane>
# Environment: FAULT_KILLS (20), FAULT_FILE_MB (16), FAULT_SEED (random),
# FAULT_KEEP_DAYS (unset: nothing kept), FAULT_COPY_THREADS (unset: the
# service's choice), FAULT_DISK (unset: the target lies
# beside the source; exfat: an exFAT image of its own).
set -euo pipefail
source "$(dirname "$0")/common.sh"
fault_init "$1"
kills=${FAULT_KILLS:-20}
file_mb=${FAULT_FILE_MB:-16}
seed=${FAULT_SEED:-$$}
RANDOM=$seed
note "seed $seed (FAULT_SEED=$seed reproduces the kill moments)"

# Two versions of a tree of large files, each version with a stamp of its own.
files=(a.bin b.bin c.bin sub/d.bin sub/e.bin sub/deeper/f.bin)
declare -A stamp=([A]=@1577872800 [B]=@1609495200) # 2020-01-01, 2021-01-01 (UTC)
for version in A B; do
  for f in "${files[@]}"; do
    mkdir -p "$work/$version/$(dirname "$f")"
    head -c $((file_mb << 20)) /dev/urandom >"$work/$version/$f"
  done
done

src=$work/source/data
mkdir -p "$src" "$work/target"
fat=false
if [ "${FAULT_DISK:-}" = exfat ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v mkfs.exfat >/dev/null ||
    ! command -v mount.exfat-fuse >/dev/null; then
    echo "SKIP: an exFAT target needs root, mkfs.exfat and mount.exfat-fuse"
    exit 77
  fi
  truncate -s 1G "$work/exfat.img"
  mkfs.exfat "$work/exfat.img" >/dev/null
  loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) &&
    mount.exfat-fuse "$loop" "$work/target" >/dev/null 2>&1 || {
    [ -n "${loop:-}" ] && losetup -d "$loop"
    echo "SKIP: no loop device or FUSE mount can be made here"
    exit 77
  }
  fault_extra_cleanup() {
    umount "$work/target" || true
    losetup -d "$loop" || true
  }
  fat=true
  note "target: an exFAT image, which holds no hard links"
fi
# The source files are links to the files of a version: switching is instant.
use_version() {
  for f in "${files[@]}"; do
    mkdir -p "$src/$(dirname "$f")"
    touch -d "${stamp[$1]}" "$work/$1/$f"
    ln -f "$work/$1/$f" "$src/$f"
  done
}

started='开始备份目录：'
completed='备份完成!'

# One whole backup by the running service; backup_ms becomes how long its
# job took. With an argument, the service is to start it by itself: the
# restart runs a backup that a stop cut off again.
full_backup() {
  local started_before done_before t0
  started_before=$(log_count "$started")
  done_before=$(log_count "$completed")
  [ -n "${1:-}" ] || request_backup "$src" "$work/target"
  wait_log "$started" $((started_before + 1)) 10 || fail "round $round: no backup started"
  t0=$(date +%s%N)
  wait_log "$completed" $((done_before + 1)) 120 || fail "round $round: the backup did not complete"
  backup_ms=$((($(date +%s%N) - t0) / 1000000))
}

# True when a version folder holds $1 (or $1.2, $1.3, ... where backups
# started within one second) with the content of $2.
kept_in_versions() {
  local kept
  for kept in "$work/target/data.versions"/*/"$1" "$work/target/data.versions"/*/"$1".[0-9]*; do
    cmp -s "$kept" "$2" && return 0
  done
  return 1
}

# A large file saved just now, that has no copy yet.
new_file() {
  mkdir -p "$src/new"
  head -c $((file_mb << 20)) /dev/urandom >"$src/new/r$round.bin"
}

# Every copy is the one of version $1.
check_complete() {
  local f got
  for f in "$src"/new/*.bin; do
    [ -e "$f" ] || continue
    cmp -s "$f" "$work/target/data/new/${f##*/}" || fail "round $round: new/${f##*/} is not whole after a whole backup"
  done
  for f in "${files[@]}"; do
    [ -f "$work/target/data/$f" ] || fail "round $round: $f missing after a whole backup"
    cmp -s "$work/$1/$f" "$work/target/data/$f" || fail "round $round: $f is not version $1 after a whole backup"
  done
  local leftover
  leftover=$(find "$work/target" -name '~brisvane-partial-*')
  [ -z "$leftover" ] || fail "round $round: a temporary copy stayed: $leftover"
}

round=0
use_version A
start_service
full_backup
check_complete A
use_version B
new_file
full_backup
duration=$backup_ms
check_complete B
note "replacing $((${#files[@]} * file_mb)) MB of copies takes $duration ms; killing within that time"

previous=B
cut_copies=0
most_partial=0
mixed_rounds=0
moved_away=0
for round in $(seq "$kills"); do
  [ $previous = A ] && next=B || next=A
  use_version $next
  new_file
  before=$(log_count "$started")
  request_backup "$src" "$work/target"
  wait_log "$started" $((before + 1)) 10 || fail "round $round: no backup started"
  delay=$((RANDOM * 32768 + RANDOM))
  delay=$((delay % (duration + duration / 5 + 1)))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill_service

  # The state the kill left.
  olds=0
  news=0
  for f in "${files[@]}"; do
    if cmp -s "$work/$previous/$f" "$work/target/data/$f"; then
      olds=$((olds + 1))
    elif $fat && [ ! -e "$work/target/data/$f" ] && kept_in_versions "$f" "$work/$previous/$f"; then
      moved_away=$((moved_away + 1))
    elif cmp -s "$work/$next/$f" "$work/target/data/$f"; then
      news=$((news + 1))
      [ -z "${FAULT_KEEP_DAYS:-}" ] || kept_in_versions "$f" "$work/$previous/$f" ||
        fail "round $round: after a kill $delay ms into the backup, $f was replaced but its previous version is in no version folder"
    else
      fail "round $round: after a kill $delay ms into the backup, $f is neither version $previous nor $next"
    fi
  done
  copy=$work/target/data/new/r$round.bin
  if [ -e "$copy" ]; then
    cmp -s "$src/new/r$round.bin" "$copy" || fail "round $round: after a kill $delay ms into the backup, the new file's copy is cut short ($(stat -c %s "$copy") bytes)"
  fi
  partial=$(find "$work/target" -name '~brisvane-partial-*' | wc -l)
  cut_copies=$((cut_copies + partial))
  [ "$partial" -gt "$most_partial" ] && most_partial=$partial
  [ $olds -gt 0 ] && [ $news -gt 0 ] && mixed_rounds=$((mixed_rounds + 1))
  grep -q "^dir1=$src" "$prog/jdbak.ini" || fail "round $round: jdbak.ini lost its folder pair"

  # The next backup completes the mirror: the one that was cut off, which
  # the service runs again by itself, or one asked for.
  unfinished=""
  grep -q '^unfinished=' "$prog/Log/backup-state.ini" 2>/dev/null && unfinished=yes
  start_service
  full_backup $unfinished
  check_complete $next
  if [ -n "${FAULT_KEEP_DAYS:-}" ]; then
    for f in "${files[@]}"; do
      kept_in_versions "$f" "$work/$previous/$f" ||
        fail "round $round: the copy of $f that the backups replaced is in no version folder"
    done
  fi
  previous=$next
done
stop_service
check_log_lines
[ $((cut_copies + mixed_rounds + moved_away)) -gt 0 ] || fail "no kill landed inside the backup; nothing was proved"
note "at most $most_partial temporary copies were in the target at a kill${FAULT_COPY_THREADS:+ (copy_threads=$FAULT_COPY_THREADS)}"
$fat && note "$moved_away copies were between their move into a version folder and the new copy's rename"
note "PASS: $kills kills (seed $seed); $cut_copies left a cut-off temporary copy, $mixed_rounds left old and new copies side by side; every copy was always a whole version, and every next backup completed the mirror"
