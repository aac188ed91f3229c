#!/usr/bin/env bash
# Saved twice: randomized rounds over a copy of a real tree (/usr/share/doc).
# In each round a random part of the tree gets a new last-write time, so the
# backup has work to do, and while it runs a writer saves random files twice
# within a second, each time with other content and another size, as an
# editor saving again does. A backup may copy a file between its two saves;
# the next backup must then see the second save. After the rounds, one more
# backup with nobody writing must leave every file of the tree current: its
# copy holds the same bytes.
#
# Usage: saved_twice.sh <path of brisvane>
# Environment: FAULT_ROUNDS (5), FAULT_SEED (random), FAULT_TREE
# (/usr/share/doc).
set -euo pipefail
source "$(dirname "$0")/common.sh"
fault_init "$1"
seed=${FAULT_SEED:-$$}
RANDOM=$seed
note "seed $seed (FAULT_SEED=$seed repeats the choices; the moments vary)"
rounds=${FAULT_ROUNDS:-5}
tree=${FAULT_TREE:-/usr/share/doc}
[ -d "$tree" ] || {
  echo "SKIP: no $tree to copy"
  exit 77
}

src=$work/source/doc
target=$work/target
mkdir -p "$src" "$target"
cp -a "$tree/." "$src/"
# Links are another matter (each gets a line or a copy of its own); the
# rounds are about files saved under their own names.
find "$src" -type l -delete
mapfile -t files < <(cd "$src" && find . -type f | sed 's|^\./||' | sort)
note "${#files[@]} files of $tree"

summary='备份统计:'
backups=0
request() {
  backups=$((backups + 1))
  request_backup "$src" "$target"
}
wait_backup() {
  wait_log "$summary" "$backups" 300 || fail "$1: backup $backups did not end"
  require_alive "$1"
}

# Saves random files twice, 0.2 to 0.7 s apart, until the backup has ended.
writer() {
  local f size
  while [ "$(log_count "$summary")" -lt "$backups" ]; do
    f=$src/${files[RANDOM % ${#files[@]}]}
    size=$((RANDOM % 8192 + 1))
    head -c "$size" /dev/urandom >"$f"
    sleep "0.$((RANDOM % 5 + 2))"
    head -c $((size + RANDOM % 4096 + 1)) /dev/urandom >"$f"
    echo "$f" >>"$work/saved"
  done
}

start_service
wait_log '服务启动!' 1 5 || fail "no start line"
request
wait_backup "first backup"
: >"$work/saved"
for round in $(seq "$rounds"); do
  # A random tenth to a half of the tree gets a new time.
  stamp=$(($(date +%s) - RANDOM))
  share=$((RANDOM % 5 + 1))
  for f in "${files[@]}"; do
    if [ $((RANDOM % 10)) -lt "$share" ]; then echo "$src/$f"; fi
  done | xargs -r touch -d "@$stamp"
  request
  wait_log '开始备份目录：' "$backups" 10 || fail "round $round: the backup did not start"
  writer &
  writer_pid=$!
  wait_backup "round $round"
  wait "$writer_pid"
done
note "$(sort -u "$work/saved" | wc -l) files saved twice during $rounds backups"
request
wait_backup "the last backup"
stop_service

# The mirror may hold more than the source (nothing is deleted), never less
# or other bytes.
stale=$(diff -rq "$src" "$target/doc" | grep -v "^Only in $target/doc" || true)
[ -z "$stale" ] ||
  fail "$(wc -l <<<"$stale") files not current after the last backup, among them:
$(head -n 5 <<<"$stale")"
check_log_lines
note "PASS: after $rounds rounds with a writer saving files twice within a second, the last backup left all ${#files[@]} files current"
