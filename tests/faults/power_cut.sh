#!/usr/bin/env bash
# Power cut: the backup target is a loop-mounted ext4 image. While backups of
# new and changed files run, the image is copied at a random moment without a
# sync first, which is what the disk would hold after a power cut at that
# moment. The copy is mounted (its journal replayed) and checked: no copy
# carries the stamp of a version of its source (at the two-second grain the
# mirror compares) with other content than that version's. Then the mirror is
# backed up again into the mounted copy, after which every copy equals its
# source. Sources are saved just before each backup, so a copy cut short
# would fall in its source's grain.
#
# Needs root for the mounts; exits with 77 (skipped) otherwise.
# Usage: power_cut.sh <path of brisvane>
# Environment: FAULT_ROUNDS (10), FAULT_SEED (random).
set -euo pipefail
source "$(dirname "$0")/common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: mounting the disk images needs root"
  exit 77
fi
fault_init "$1"
rounds=${FAULT_ROUNDS:-10}
seed=${FAULT_SEED:-$$}
RANDOM=$seed
note "seed $seed (FAULT_SEED=$seed repeats the moments and the changes)"

disk=$work/disk
cut=$work/cut
mkdir -p "$disk" "$cut"
mounted=()
fault_extra_cleanup() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
}
truncate -s 160M "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img"
mount -o loop "$work/disk.img" "$disk" 2>/dev/null || {
  echo "SKIP: no loop device can be mounted here"
  exit 77
}
mounted+=("$disk")

src=$work/source/data
mkdir -p "$src/sub" "$disk/target"
names=()
for i in $(seq -w 0 39); do
  [ $((10#$i % 4)) -eq 0 ] && names+=("sub/f$i.bin") || names+=("f$i.bin")
done

# Every version a source had: "<file> <grain>" -> the checksums of the
# contents saved within that two-second grain.
declare -A versions
save() {
  local f=$1
  head -c $(((RANDOM % 1024 + 16) << 10)) /dev/urandom >"$src/$f"
  local grain=$(($(stat -c %Y "$src/$f") / 2))
  versions["$f $grain"]+=" $(sha256sum <"$src/$f" | cut -c1-64)"
}
# Round 1 saves every file (all copies new); later rounds a third of them,
# some of which had no copy yet.
change_sources() {
  local f
  for f in "${names[@]}"; do
    if [ "$round" -eq 1 ] || [ $((RANDOM % 3)) -eq 0 ]; then save "$f"; fi
  done
}

started='开始备份目录：'
completed='备份完成!'
backup_into() {
  local before
  before=$(log_count "$completed")
  request_backup "$src" "$1"
  wait_log "$completed" $((before + 1)) 120 || fail "round $round: a backup into $1 did not complete"
}

# The copies in the cut image that carry a version's stamp hold that version.
check_cut() {
  local copy f grain sum
  looked_current=0
  while IFS= read -r -d '' copy; do
    f=${copy#"$cut/target/data/"}
    [[ ${f##*/} == "~brisvane-partial-"* ]] && continue
    grain=$(($(stat -c %Y "$copy") / 2))
    [ -n "${versions["$f $grain"]+x}" ] || continue
    looked_current=$((looked_current + 1))
    sum=$(sha256sum <"$copy" | cut -c1-64)
    [[ " ${versions["$f $grain"]} " == *" $sum "* ]] ||
      fail "round $round: after a power cut $delay ms into the backup, $f carries its source's stamp with other content ($(stat -c %s "$copy") bytes)"
  done < <(find "$cut/target/data" -type f -print0 2>/dev/null)
}

start_service
wait_log '服务启动!' 1 5 || fail "no start line"
# How long a backup of every file takes, for choosing the moments.
round=0
for f in "${names[@]}"; do save "$f"; done
t0=$(date +%s%N)
backup_into "$disk/timing"
duration=$((($(date +%s%N) - t0) / 1000000))
rm -rf "$disk/timing"
current_total=0
for round in $(seq "$rounds"); do
  change_sources
  before=$(log_count "$started")
  done_before=$(log_count "$completed")
  request_backup "$src" "$disk/target"
  wait_log "$started" $((before + 1)) 10 || fail "round $round: no backup started"
  # Within the backup, or up to six seconds after it, when the file system
  # has written its journal on its own.
  delay=$(((RANDOM * 32768 + RANDOM) % (duration + 6000)))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  # The service holds still while the image is read, so the copy is one
  # moment of the disk.
  kill -STOP "$pid"
  sleep 0.05
  cp --sparse=always "$work/disk.img" "$work/cut.img"
  kill -CONT "$pid"
  wait_log "$completed" $((done_before + 1)) 120 || fail "round $round: the backup did not complete"

  mount -o loop "$work/cut.img" "$cut" || fail "round $round: the image cut $delay ms into the backup does not mount"
  mounted+=("$cut")
  check_cut
  current_total=$((current_total + looked_current))
  # The next backup repairs whatever the cut left.
  backup_into "$cut/target"
  for f in "${names[@]}"; do
    cmp -s "$src/$f" "$cut/target/data/$f" ||
      fail "round $round: after the backup that followed a power cut $delay ms into the backup, $f is not its source"
  done
  umount "$cut"
  unset 'mounted[-1]'
  rm -f "$work/cut.img"
done
stop_service
check_log_lines
note "PASS: $rounds power cuts (seed $seed; a backup takes about $duration ms); $current_total copies that carried their source's stamp all held that content, and every next backup made every copy equal its source"
