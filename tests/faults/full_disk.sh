#!/usr/bin/env bash
# Full disk: the backup target is a small file system of its own (a tmpfs of
# 24 MB, or a loop-mounted ext4 image where tmpfs cannot be mounted) that fills
# up. Every file that does not fit must get its failure line with the
# system's "No space left on device", leave no partial copy and, when it had
# a copy already, keep that previous copy whole; the service keeps running,
# the source stays untouched, and once space is freed the next backup
# completes the mirror.
#
# Needs root for the mount; exits with 77 (skipped) otherwise.
# Usage: full_disk.sh <path of brisvane>
# Environment: FAULT_DISK=ext4 takes the loop-mounted image straight away.
set -euo pipefail
source "$(dirname "$0")/common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: mounting the small target file system needs root"
  exit 77
fi
fault_init "$1"
target=$work/target
mkdir -p "$target"
mounted=""
fault_extra_cleanup() { if [ -n "$mounted" ]; then umount "$target" || true; fi; }
if [ "${FAULT_DISK:-tmpfs}" = tmpfs ] &&
  mount -t tmpfs -o size=24m,mode=755 bv-full-disk "$target" 2>/dev/null; then
  mounted=tmpfs
else
  truncate -s 24M "$work/disk.img"
  mkfs.ext4 -q -F "$work/disk.img"
  mount -o loop "$work/disk.img" "$target" 2>/dev/null || {
    echo "SKIP: neither a tmpfs nor a loop device can be mounted here"
    exit 77
  }
  mounted=ext4
fi
note "target: $mounted of $(df -k --output=size "$target" | tail -1 | tr -d ' ') KB"

src=$work/source/data
mkdir -p "$src/sub"
files=(a.bin b.bin c.bin d.bin e.bin f.bin sub/g.bin sub/h.bin)
# New content with stamp $1: every other file of $2 KB, the rest of $3 KB.
new_content() {
  local i
  for i in "${!files[@]}"; do
    head -c $(((i % 2 ? $3 : $2) << 10)) /dev/urandom >"$src/${files[i]}"
  done
  touch -d "@$1" "$src"/*.bin "$src"/sub/*.bin
}
new_content 1600000000 768 768
mkdir -p "$work/versions"

completed='备份完成!'
backup() {
  local before
  before=$(log_count "$completed")
  request_backup "$src" "$target"
  wait_log "$completed" $((before + 1)) 30 || fail "$1: the backup did not complete"
  require_alive "$1"
}

# Leaves about $1 KB free on the target.
fill_to() {
  rm -f "$target/filler"
  cat /dev/zero >"$target/filler" 2>/dev/null || true
  local free_kb
  free_kb=$(df -k --output=avail "$target" | tail -1 | tr -d ' ')
  truncate -s "-$(($1 - free_kb))K" "$target/filler"
}

# For each file: its copy is the source, or the failure line names it and its
# copy is the previous version $2 (absent for none). Counts both kinds.
check_each() {
  local f line previous
  fitted=0
  refused=0
  for f in "${files[@]}"; do
    if cmp -s "$src/$f" "$target/data/$f"; then
      fitted=$((fitted + 1))
      continue
    fi
    line=$(tail -n +$((log_lines + 1)) "$(log_file)" | grep -aF "$src/$f 备份失败,原因:" || true)
    [ -n "$line" ] || fail "$1: $f has neither a whole copy nor a failure line"
    grep -q 'No space left on device' <<<"$line" || fail "$1: $f failed for another reason: $line"
    previous=$work/versions/$2/$f
    if [ "$2" = none ]; then
      [ ! -e "$target/data/$f" ] || fail "$1: a partial copy of $f stayed"
    else
      cmp -s "$previous" "$target/data/$f" || fail "$1: the previous copy of $f was lost"
    fi
    refused=$((refused + 1))
  done
  [ -z "$(find "$target" -name '~brisvane-partial-*')" ] || fail "$1: a temporary copy stayed"
  [ "$(tree_sums "$src")" = "$source_sums" ] || fail "$1: the source changed"
}

keep_version() { mkdir -p "$work/versions/$1" && cp -a "$src/." "$work/versions/$1/"; }

start_service
wait_log '服务启动!' 1 5 || fail "no start line"
source_sums=$(tree_sums "$src")

# 1. New copies: 6 MB of files, 3.5 MB of room.
fill_to 3500
log_lines=$(wc -l <"$(log_file)")
backup "first backup"
check_each "first backup" none
[ $refused -gt 0 ] && [ $fitted -gt 0 ] || fail "first backup: $fitted fitted, $refused refused"
note "first backup on a full disk: $fitted files fitted, $refused got their failure line"

# 2. Space freed: the next backup completes the mirror.
rm -f "$target/filler"
log_lines=$(wc -l <"$(log_file)")
backup "after freeing space"
check_each "after freeing space" none
[ $refused -eq 0 ] || fail "after freeing space: $refused files still refused"
keep_version 1

# 3. Replacing copies on a full disk, 1 MB of room: the new versions of
# 512 KB fit beside their previous copies, those of 3 MB do not.
new_content 1700000000 512 3072
source_sums=$(tree_sums "$src")
fill_to 1000
log_lines=$(wc -l <"$(log_file)")
backup "replacing on a full disk"
check_each "replacing on a full disk" 1
[ $refused -gt 0 ] && [ $fitted -gt 0 ] || fail "replacing: $fitted fitted, $refused refused"
note "replacing on a full disk: $fitted copies replaced, $refused kept their previous version and got their failure line"

# 4. Space freed again: every copy becomes the new version.
rm -f "$target/filler"
log_lines=$(wc -l <"$(log_file)")
backup "after freeing space again"
check_each "after freeing space again" 1
[ $refused -eq 0 ] || fail "after freeing space again: $refused files still refused"

stop_service
check_log_lines
note "PASS: on a full $mounted target every file that did not fit got its failure line, no partial copy stayed, previous copies stayed whole, the source was untouched, the service kept running, and backups went on once space was freed"
