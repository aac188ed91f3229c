#!/usr/bin/env bash
# What an idle service costs with a large jdbak.ini: the native daemon runs
# for a while with a 10 MB file (comment lines, then a schedule that is not
# due), and its CPU time is read from /proc. For comparison the same daemon
# runs with the file touched every second, which makes it read the file at
# every tick, as it did before it kept what it read.
#
# Usage: bench/idle_config.sh [path of brisvane, build/linux/bin/brisvane]
#                             [seconds, 30] [megabytes, 10]
set -euo pipefail
program=$(readlink -f "${1:-build/linux/bin/brisvane}")
seconds=${2:-30}
megabytes=${3:-10}
[ -x "$program" ] || { echo "no program at $program (cmake --build --preset linux)"; exit 1; }
work=$(mktemp -d)
pid=""
toucher=""
cleanup() {
  [ -n "$toucher" ] && kill "$toucher" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

mkdir -p "$work/prog" "$work/src"
cp "$program" "$work/prog/brisvane"
ini=$work/prog/jdbak.ini
{
  head -c $((megabytes * 1048576)) < <(yes '; a comment line that makes the file large')
  printf '[bak_config]\nlastdate=%s\ninterval=36500\ntime=02:30:00\n' "$(date +%Y-%-m-%-d)"
  printf '[bak_dir]\ndir1=%s\nto_dir1=%s\n' "$work/src" "$work/dst"
} >"$ini"

# cpu_seconds <pid>: user and system time so far.
cpu_seconds() { awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"; }

# measure <label> [touch]: CPU seconds over $seconds after a 3 s start.
measure() {
  (cd "$work/prog" && exec ./brisvane 2>/dev/null) &
  pid=$!
  if [ "${2:-}" = touch ]; then
    (while :; do touch "$ini"; sleep 1; done) &
    toucher=$!
  fi
  sleep 3
  local before after
  before=$(cpu_seconds "$pid")
  sleep "$seconds"
  after=$(cpu_seconds "$pid")
  [ -n "$toucher" ] && kill "$toucher" && wait "$toucher" 2>/dev/null || true
  toucher=""
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
  awk -v l="$1" -v b="$before" -v a="$after" -v s="$seconds" \
    'BEGIN { printf "%-42s %6.2f s CPU in %d s  (%.2f %% of a core)\n", l, a - b, s, 100 * (a - b) / s }'
}

echo "idle service, jdbak.ini of $(du -m "$ini" | cut -f1) MB, $(nproc) CPUs"
measure "unchanged file (read once)"
measure "file touched every second (read each tick)" touch
