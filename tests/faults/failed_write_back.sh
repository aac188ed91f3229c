#!/usr/bin/env bash
# Failed write-back: two jobs back up into one disk whose writes fail only
# when the kernel writes the cached data back, as on a thin pool that has run
# out. The disk is an ext4 image on a loop device whose backing file lies on a
# full tmpfs: the blocks the file system had in use are stored, every free
# block is a hole that cannot be filled. A copy is written to the page cache
# without complaint, and its write-back fails.
#
# One job ("early") writes its copies and flushes while the other ("late")
# has written its copies and is still walking unchanged files; the early
# job's flush writes back both jobs' copies and is told of the failure first.
# The late job's flush must hear of it all the same: every changed file of
# both jobs gets its failure line, no copy is put in place (a copy that was
# must hold its source's bytes once read back from the disk), and the
# summaries count the failures. Both orders of the pairs in jdbak.ini are
# tried. Once the disk has room again, the next backup makes every copy
# current.
#
# Needs root for the mounts; exits with 77 (skipped) otherwise.
# Usage: failed_write_back.sh <path of brisvane>
# Environment: FAULT_UNCHANGED (40000): unchanged files the late job walks
# after writing its copies.
set -euo pipefail
source "$(dirname "$0")/common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: mounting the disks needs root"
  exit 77
fi
fault_init "$1"

back=$work/back
target=$work/target
sources=$work/sources
mkdir -p "$back" "$target" "$sources"
fault_extra_cleanup() {
  local m
  for m in "$target" "$sources" "$back"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
}
# The sources lie on a tmpfs of their own, which lists a folder's entries
# newest first: each job meets its folders in a known order.
mount -t tmpfs -o size=64m,mode=755 bv-wb-sources "$sources" 2>/dev/null || {
  echo "SKIP: no tmpfs can be mounted here"
  exit 77
}
mount -t tmpfs -o size=80m,mode=755 bv-wb-back "$back"
img=$back/disk.img
unchanged=${FAULT_UNCHANGED:-40000}
truncate -s 64M "$img"
mkfs.ext4 -q -F -b 4096 -N $((unchanged + 8000)) -O inline_data -E lazy_itable_init=0,lazy_journal_init=0,nodiscard "$img"
# mkfs may leave zeroed areas as holes; every block it wrote is stored. Small
# folders live in their inodes (inline_data), so that a folder a job makes
# needs no new block that could not be stored.
fallocate -o 0 -l 64M "$img"
mount_disk() {
  mount -o loop "$img" "$target" 2>/dev/null || fail "the image no longer mounts"
}
mount -o loop "$img" "$target" 2>/dev/null || {
  echo "SKIP: no loop device can be mounted here"
  exit 77
}

# Every free block of the image becomes a hole, and the tmpfs beneath is
# filled, so that no write to a free block can be stored.
starve_disk() {
  umount "$target"
  rm -f "$back/filler"
  local ranges range first last
  ranges=$(dumpe2fs "$img" 2>/dev/null | sed -n 's/^  Free blocks: //p' | tr ',' '\n' | tr -d ' ')
  while read -r range; do
    [ -n "$range" ] || continue
    first=${range%-*}
    last=${range#*-}
    fallocate -p -o $((first * 4096)) -l $(((last - first + 1) * 4096)) "$img"
  done <<<"$ranges"
  cat /dev/zero >"$back/filler" 2>/dev/null || true
  mount_disk
}

# early: a few unchanged files walked first, then the changed ones.
# late: the changed ones first, then many unchanged files. Each folder is
# made after the one to be walked after it.
for folder in early/b-changed early/a-unchanged late/b-unchanged late/a-changed; do
  mkdir -p "$sources/$folder"
done
seq -f "$sources/early/a-unchanged/u%05g" 2000 | xargs touch
seq -f "$sources/late/b-unchanged/u%05g" "$unchanged" | xargs touch
changed_files=()
for job in early/b-changed late/a-changed; do
  for i in $(seq -w 20); do changed_files+=("$job/c$i"); done
done
# A new version of every changed file: 16 to 48 KB of random bytes, stamped $1.
new_versions() {
  local f
  for f in "${changed_files[@]}"; do
    head -c $(((16 + RANDOM % 33) * 1024)) /dev/urandom >"$sources/$f"
  done
  touch -d "@$1" "${changed_files[@]/#/$sources/}"
}

completed='备份完成!'
summary='备份统计:'
# backup <label> <first pair> <second pair>: both pairs into the target.
backup() {
  local before
  before=$(log_count "$summary")
  request_backup "$sources/$2" "$target" "$sources/$3" "$target"
  wait_log "$summary" $((before + 2)) 120 || fail "$1: the backups did not end"
  require_alive "$1"
}

start_service
wait_log '服务启动!' 1 5 || fail "no start line"

new_versions 1600000000
backup "first backup" early late
note "first backup: $(tail -n 2 "$(log_file)" | sed 's/^\[[^]]*\] //' | tr -d '\r' | tr '\n' ' ')"
for f in "${changed_files[@]}"; do
  cmp -s "$sources/$f" "$target/$f" || fail "first backup: $f was not copied"
done

round=1
for order in "early late" "late early"; do
  round=$((round + 1))
  new_versions $((1600000000 + round * 1000))
  rm -rf "$work/before"
  mkdir -p "$work/before"
  (cd "$target" && cp -a --parents "${changed_files[@]}" "$work/before/")
  starve_disk
  log_lines=$(wc -l <"$(log_file)")
  # shellcheck disable=SC2086
  backup "round $round ($order)" $order
  new_lines=$(tail -n +$((log_lines + 1)) "$(log_file)" | tr -d '\r')
  # Only data may have been lost: a file system that gave up (its journal
  # could not be written) refuses every rename, and proves nothing.
  findmnt -no OPTIONS "$target" | grep -qE '(^|,)(ro|emergency_ro)(,|$)' &&
    fail "round $round ($order): the file system itself failed, not only write-back"
  # Read back from the disk, not from the page cache.
  umount "$target"
  mount_disk
  placed=0
  for f in "${changed_files[@]}"; do
    if [ "$(stat -c %Y "$target/$f")" = "$(stat -c %Y "$sources/$f")" ]; then
      cmp -s "$sources/$f" "$target/$f" ||
        fail "round $round ($order): $f carries its source's stamp, not its bytes"
      placed=$((placed + 1))
    else
      cmp -s "$work/before/$f" "$target/$f" ||
        fail "round $round ($order): the previous copy of $f was lost"
      grep -qF "$sources/$f 备份失败,原因:" <<<"$new_lines" ||
        fail "round $round ($order): $f was not put in place, and no line says so"
    fi
  done
  [ -z "$(find "$target" -name '~brisvane-partial-*')" ] || fail "round $round: a temporary copy stayed"
  failures=$(grep -oE '失败[0-9]+个' <<<"$new_lines" | tr -dc '0-9\n' | awk '{n += $1} END {print n + 0}')
  lines=$(grep -c ' 备份失败,原因:' <<<"$new_lines" || true)
  [ "$failures" -eq "$lines" ] || fail "round $round: the summaries count $failures failures for $lines lines"
  [ "$placed" -eq 0 ] || note "round $round: $placed copies reached the disk whole"
  note "round $round ($order): $lines failure lines, $placed of ${#changed_files[@]} copies in place, each whole"
done

# Room again: the next backup makes every copy current.
rm -f "$back/filler"
backup "room again" early late
umount "$target"
mount_disk
for f in "${changed_files[@]}"; do
  cmp -s "$sources/$f" "$target/$f" || fail "room again: $f is not current"
done
stop_service
check_log_lines
note "PASS: write-back failures reached both jobs in either order; no copy that the disk lost was put in place, and the next backup with room made every copy current"
