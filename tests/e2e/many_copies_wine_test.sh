#!/usr/bin/env bash
# Copies held open until they are placed stay within what Wine's server can
# hold: a server started on its own keeps the soft limit of 1,024 descriptors
# it was given, one for each open file of every process it serves. A mirror
# of 3,000 new files into an empty target, run against such a server, copies
# every file.
# Usage: many_copies_wine_test.sh <mirror_bench.exe> <scripts folder>
set -euo pipefail
bench_exe=$1
. "$2/wine-common.sh"
"$2/wine-prefix.sh"

prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
trap 'bv_drop_prefix "$prefix"' EXIT
data=$prefix/drive_c/many
bv_as_wine_user mkdir -p "$data/bin" "$data/src/a" "$data/src/b" "$data/t"
bv_copy_for_wine_user "$bench_exe" "$data/bin/mirror_bench.exe"
bv_as_wine_user bash -c 'for d in a b; do
  for i in $(seq 1500); do printf %s "$d$i" >"$1/src/$d/f$i.txt"; done
done' files "$data"

bv_as_wine_user bash -c 'ulimit -Sn 1024 && wineserver -p'
status=0
bv_as_wine_user wine 'C:\many\bin\mirror_bench.exe' 'C:\many\src' 'C:\many\t' \
  >"$prefix/out.txt" 2>&1 || status=$?
copied=$(find "$data/t/src" -type f -name 'f*.txt' | wc -l)
if [ "$status" != 0 ] || [ "$copied" != 3000 ]; then
  echo "FAIL: exit $status, $copied of 3000 files copied" >&2
  grep -a -v '^C:' "$prefix/out.txt" | head -5 >&2
  exit 1
fi
if ! diff -r "$data/src" "$data/t/src" >/dev/null; then
  echo "FAIL: the copies differ from their sources" >&2
  exit 1
fi
echo "PASS: 3000 files copied under a Wine server limited to 1024 descriptors"

# Two names of one folder that differ in case alone, made side by side on the
# Linux side, are one name in the target, which Wine matches without regard
# to case: the first in byte order (README.txt) lands with its own bytes, the
# other gets a failure line naming it, and the summary counts one copy; so
# too where the second name comes with a later backup.
case_run() {  # <target> -> the job's exit status; its output in $prefix/case.txt
  local status=0
  bv_as_wine_user wine 'C:\many\bin\mirror_bench.exe' 'C:\many\case' "C:\\many\\$1" \
    >"$prefix/case.txt" 2>&1 || status=$?
  echo "$status"
}
case_check() {  # <what> <status> <target folder> <copies counted>
  local files
  files=$(find "$3" -type f | wc -l)
  if [ "$2" != 1 ] || [ "$files" != 1 ] || ! cmp -s "$3"/* "$data/case/README.txt" ||
     ! grep -q "复制文件$4个" "$prefix/case.txt" || ! grep -q '失败1个' "$prefix/case.txt"; then
    echo "FAIL: names differing in case, $1: exit $2, $files files" >&2
    grep -a -v '^C:' "$prefix/case.txt" | head -5 >&2
    exit 1
  fi
}
bv_as_wine_user bash -c 'mkdir -p "$1/case" && printf %25s lower >"$1/case/readme.txt" &&
  printf %33s upper >"$1/case/README.txt"' names "$data"
case_check "side by side" "$(case_run t1)" "$data/t1/case" 1
bv_as_wine_user bash -c 'mv "$1/case/README.txt" "$1/README.txt"' names "$data"
case_run t2 >/dev/null
bv_as_wine_user bash -c 'mv "$1/README.txt" "$1/case/README.txt" && touch "$1/case/README.txt"' \
  names "$data"
case_check "added later" "$(case_run t2)" "$data/t2/case" 1
echo "PASS: of two names differing in case, one lands and the other is named"
