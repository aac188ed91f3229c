#!/usr/bin/env bash
# Changed while copied: a large source file is rewritten at both ends while
# the backup copies it, as a program saving it in place would. The copy must
# not hold parts of two versions under a stamp: the file gets a failure line
# saying it changed while it was copied and keeps its previous copy (or none),
# and the next backup copies the new version whole.
#
# Usage: changed_while_copied.sh <path of brisvane>
# Environment: FAULT_FILE_MB (512), FAULT_SEED (random).
set -euo pipefail
source "$(dirname "$0")/common.sh"
fault_init "$1"
file_mb=${FAULT_FILE_MB:-512}
seed=${FAULT_SEED:-$$}
RANDOM=$seed
note "seed $seed (FAULT_SEED=$seed repeats the moments)"

src=$work/source/data
mkdir -p "$src" "$work/target"
big=$src/big.bin
copy=$work/target/data/big.bin
head -c $((file_mb << 20)) /dev/urandom >"$big"
touch -d @1577872800 "$big"

started='开始备份目录：'
completed='备份完成!'
changed="$big 备份失败,原因:复制期间源文件被修改"

# Which version's first or last MiB the copy $1 has ($2: head or tail).
end_of() {
  $2 -c 1M "$1" >"$work/end"
  if cmp -s "$work/end" "$work/old-$2"; then
    echo old
  elif cmp -s "$work/end" "$work/new-$2"; then
    echo new
  else
    echo other
  fi
}

start_service
wait_log '服务启动!' 1 5 || fail "no start line"
refused=0
last_copy=none
for attempt in $(seq 6); do
  # A stamp the copy does not have, so the backup copies the file.
  touch -d "@$((1577872800 + attempt * 100))" "$big"
  head -c 1M "$big" >"$work/old-head"
  tail -c 1M "$big" >"$work/old-tail"
  started_before=$(log_count "$started")
  done_before=$(log_count "$completed")
  changed_before=$(log_count "$changed")
  request_backup "$src" "$work/target"
  wait_log "$started" $((started_before + 1)) 10 || fail "attempt $attempt: no backup started"
  head -c 1M /dev/urandom >"$work/new-head"
  head -c 1M /dev/urandom >"$work/new-tail"
  sleep "0.0$((RANDOM % 3))"
  # A save that rewrites the first and the last MiB in place, again and again
  # for a second and a half (the same bytes each time, so the file is only
  # ever the old version, the new one, or the new beginning with the old end).
  end=$(($(date +%s%N) + 1500000000))
  while [ "$(date +%s%N)" -lt $end ]; do
    dd if="$work/new-head" of="$big" conv=notrunc status=none
    dd if="$work/new-tail" of="$big" bs=1M seek=$((file_mb - 1)) conv=notrunc status=none
  done
  wait_log "$completed" $((done_before + 1)) 300 || fail "attempt $attempt: the backup did not complete"
  if [ "$(log_count "$changed")" -gt "$changed_before" ]; then
    refused=$((refused + 1))
    if [ "$last_copy" = none ]; then
      [ ! -e "$copy" ] || fail "attempt $attempt: a file that changed while it was copied has a copy"
    else
      [ "$(sha256sum <"$copy")" = "$last_copy" ] ||
        fail "attempt $attempt: the copy of a file that changed while it was copied is not its previous copy"
    fi
  elif [ -e "$copy" ]; then
    # Copied whole before the save, between its two writes, or after it; an
    # old beginning with a new end was read across the save.
    ends=$(end_of "$copy" head)-$(end_of "$copy" tail)
    [ "$ends" != old-new ] && [[ $ends != *other* ]] ||
      fail "attempt $attempt: a torn copy, with the $ends beginning and end"
    cmp -s -i 1M:1M -n $(((file_mb - 2) << 20)) "$copy" "$big" || fail "attempt $attempt: the copy's middle is not the source's"
  fi
  [ -z "$(find "$work/target" -name '~brisvane-partial-*')" ] || fail "attempt $attempt: a temporary copy stayed"
  # The next backup copies the new version whole.
  done_before=$(log_count "$completed")
  request_backup "$src" "$work/target"
  wait_log "$completed" $((done_before + 1)) 300 || fail "attempt $attempt: the next backup did not complete"
  cmp -s "$big" "$copy" || fail "attempt $attempt: the next backup did not copy the new version"
  last_copy=$(sha256sum <"$copy")
  [ "$refused" -lt 2 ] || break
done
stop_service
check_log_lines
[ "$refused" -gt 0 ] || fail "no save landed inside a copy; nothing was proved"
note "PASS: $refused saves during a copy of $file_mb MB gave the failure line and no torn copy; every next backup copied the new version whole"
