#!/usr/bin/env bash
# Leftover-shaped names: a source holds, beside each of its files, a file
# named like the service's temporary files, in either order of creation, and
# a folder so named; a run before was cut off while copying (a big file is
# killed mid-copy), so the target holds real leftovers and the run's marker.
# Every source file must end up under its own name with its own bytes, the
# real leftovers must go, and a backup after that must copy nothing.
#
# Usage: leftover_names.sh <path of brisvane>
# Environment: FAULT_FILE_MB (64).
set -euo pipefail
source "$(dirname "$0")/common.sh"
fault_init "$1"
file_mb=${FAULT_FILE_MB:-64}

src=$work/source/data
mkdir -p "$src/x-first" "$src/temp-first" "$src/~brisvane-partial-00000000000000aa" \
  "$work/target"
shaped='~brisvane-partial-0123456789abcdef'
echo "x first" >"$src/x-first/x"
echo "shaped, after x" >"$src/x-first/$shaped"
echo "shaped, before x" >"$src/temp-first/$shaped"
echo "x after" >"$src/temp-first/x"
echo "in a folder so named" >"$src/~brisvane-partial-00000000000000aa/inner.txt"
echo "upper" >"$src/~BRISVANE-PARTIAL-0123456789ABCDEF"
echo "long" >"$src/$(printf 'n%.0s' $(seq 255))"
head -c $((file_mb << 20)) /dev/urandom >"$src/big.bin"

started='开始备份目录：'
completed='备份完成!'

start_service
wait_log '服务启动!' 1 5 || fail "no start line"

# A run cut off while it copies the big file.
request_backup "$src" "$work/target"
wait_log "$started" 1 10 || fail "no backup started"
deadline=$((SECONDS + 20))
until [ -n "$(find "$work/target" -name '~brisvane-partial-*' -type f -size +1M 2>/dev/null)" ]; do
  [ $SECONDS -lt $deadline ] || fail "the big file's temporary copy never showed"
  sleep 0.01
done
kill_service
leftovers=$(find "$work/target/data" -maxdepth 1 -name '~brisvane-partial-*' ! -name "$shaped" | wc -l)
[ "$leftovers" -ge 1 ] || fail "the cut-off run left nothing to clean up"
note "the cut-off run left $leftovers leftovers (the marker among them)"

# Two whole backups.
start_service
for run in 1 2; do
  done_before=$(log_count "$completed")
  request_backup "$src" "$work/target"
  wait_log "$completed" $((done_before + 1)) 60 || fail "run $run: no completion line"
done
stop_service

[ "$(log_count '备份失败')" -eq 0 ] || fail "failure lines: $(grep -a 备份失败 "$(log_file)" | head -3)"
diff <(tree_sums "$src") <(tree_sums "$work/target/data") >/dev/null ||
  fail "the mirror is not the source, name for name and byte for byte"
left=$(find "$work/target" -name '~brisvane-partial-*' | grep -v -e "/$shaped\$" \
  -e '/~brisvane-partial-00000000000000aa' || true)
[ -z "$left" ] || fail "leftovers stayed: $left"
last=$(LC_ALL=C grep -a '备份统计' "$(log_file)" | tail -1)
[[ $last == *'复制文件0个'* ]] || fail "the last backup copied again: $last"
check_log_lines
note "PASS: every leftover-shaped source name was backed up under its own name with its own bytes, the cut-off run's leftovers went, and the next backup copied nothing"
