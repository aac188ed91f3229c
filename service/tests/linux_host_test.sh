#!/usr/bin/env bash
# The Linux host: --help and --version print and exit, other arguments are
# refused with the usage; brisvane writes the start line, keeps running, and ends at
# once with exit code 0 on SIGTERM or SIGINT; it raises its limit of open
# files to the hard limit; the install switch is refused.
# What keeps the schedule back goes to standard error once a day; ticks take
# a backup request.
# Usage: linux_host_test.sh <path of brisvane>
set -euo pipefail
program=$1
dir=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cp "$program" "$dir/brisvane"
fail() { echo "FAIL: $*" >&2; exit 1; }
start_line="Nobrel单机版 V${BV_VERSION:?the product version, set by ctest} tel 5550199. 服务启动!"

# Waits up to five seconds for process $1 to end; prints its exit code.
wait_for_end() {
  local i
  for i in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && return 1
  wait "$1"
}

# The command line, a case a line: arguments ; exit code ; what stdout
# holds ; what stderr holds (extended regular expressions, "-" for empty). None of
# these runs serves, so none writes a log.
version=$BV_VERSION
while IFS=';' read -r arguments code out err; do
  set +e
  # shellcheck disable=SC2086 # the arguments are split on purpose
  timeout 5 "$dir/brisvane" $arguments >"$dir/stdout" 2>"$dir/stderr"
  rc=$?
  set -e
  what="brisvane $arguments"
  [ "$rc" -eq "$code" ] || fail "$what: exit code $rc, expected $code"
  for stream in out err; do
    expected=${!stream}
    if [ "$expected" = "-" ]; then
      [ ! -s "$dir/std$stream" ] || fail "$what: unexpected std$stream: $(cat "$dir/std$stream")"
    else
      grep -q -E -- "$expected" "$dir/std$stream" ||
        fail "$what: std$stream lacks '$expected': $(cat "$dir/std$stream")"
    fi
  done
  [ ! -e "$dir/Log" ] || fail "$what: made a Log folder"
done <<TABLE
--help;0;^Usage: brisvane \\[--help \\| --version\\]$;-
-h;0;--version  print the version and exit;-
--version;0;^brisvane $version$;-
-V;0;^brisvane $version$;-
--help --bogus;0;^Usage:;-
--bogus;2;-;^brisvane: unrecognized argument '--bogus'$
--bogus --help;2;-;^Usage: brisvane
stray;2;-;unrecognized argument 'stray'
-silent --verbose;2;-;unrecognized argument '--verbose'
TABLE

for signal in TERM INT; do
  "$dir/brisvane" 2>"$dir/stderr" &
  pid=$!
  sleep 2.5
  kill -0 "$pid" 2>/dev/null || fail "brisvane ended by itself"
  kill -"$signal" "$pid"
  start=$(date +%s%N)
  set +e
  wait_for_end "$pid"
  rc=$?
  set -e
  pid=""
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  [ "$rc" -eq 0 ] || fail "SIG$signal: exit code $rc"
  [ "$elapsed_ms" -lt 1500 ] || fail "SIG$signal: took ${elapsed_ms} ms to end"
  # The journal hears of the start and the stop, and, without jdbak.ini, that
  # there is no pair to back up.
  [ "$(grep -v '没有可备份的目录对' "$dir/stderr" | sed 's/ V.*\. / /')" = "<6>Nobrel单机版 服务启动!
<6>Nobrel单机版 服务停止!" ] || fail "unexpected output on stderr: $(cat "$dir/stderr")"
  grep -q '^<[34]>.*没有可备份的目录对' "$dir/stderr" || fail "no warning of the missing pair: $(cat "$dir/stderr")"
done

# The soft limit of open files is raised to the hard one at start: the
# mirroring jobs share the process's descriptors.
(ulimit -Sn 64 && ulimit -Hn 2048 && exec "$dir/brisvane" 2>"$dir/stderr") &
pid=$!
for i in $(seq 50); do
  limits=$(grep '^Max open files' "/proc/$pid/limits" 2>/dev/null || true)
  [[ "$limits" =~ ^Max\ open\ files\ +2048\ +2048 ]] && break
  sleep 0.1
done
kill -TERM "$pid"
wait_for_end "$pid" || fail "run with a low limit did not end"
pid=""
[[ "$limits" =~ ^Max\ open\ files\ +2048\ +2048 ]] || fail "open files not raised: $limits"

set +e
"$dir/brisvane" /install 2>"$dir/stderr"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "/install: exit code $rc"
grep -q 'not supported on Linux' "$dir/stderr" || fail "/install: $(cat "$dir/stderr")"

today=$(date +%Y-%-m-%-d)

# Ticks: what keeps the schedule from using jdbak.ini as it is goes to
# standard error as a warning, once a day rather than at every tick, and the
# run goes on.
printf '[bak_config]\nlastdate=garbage\ntime=at noon\n' >"$dir/jdbak.ini"
"$dir/brisvane" 2>"$dir/stderr" &
pid=$!
sleep 3.5
kill -TERM "$pid"
set +e
wait_for_end "$pid"
rc=$?
set -e
pid=""
[ "$rc" -eq 0 ] || fail "run with an unusable jdbak.ini: exit code $rc"
errors=$(grep -c -x "<4>无法识别计划时间time=\[at noon\](应为02:30或02:30:00),不执行计划备份" "$dir/stderr" || true)
[ "$errors" -eq 1 ] || fail "expected one warning, found $errors: $(cat "$dir/stderr")"

# A backup needs a pair to back up; the order waits for the file to settle.
mkdir -p "$dir/src"
printf '[bak_config]\nlastdate=2004-1-1\nnow_bak=1\n[bak_dir]\ndir1=%s\nto_dir1=%s\n' \
  "$dir/src" "$dir/dst" >"$dir/jdbak.ini"
"$dir/brisvane" 2>"$dir/stderr" &
pid=$!
today=$(date +%Y-%-m-%-d)
for i in $(seq 50); do
  grep -q -x "lastdate=$today" "$dir/jdbak.ini" && break
  sleep 0.1
done
kill -TERM "$pid"
wait_for_end "$pid" || fail "run with a backup did not end"
pid=""
grep -q now_bak "$dir/jdbak.ini" && fail "no tick took the backup request: $(cat "$dir/jdbak.ini")"
grep -q -x "lastdate=$today" "$dir/jdbak.ini" || fail "lastdate not today: $(cat "$dir/jdbak.ini")"

log="$dir/Log/$today.log"
[ -f "$log" ] || fail "no log file $log: $(ls -R "$dir")"
count=$(grep -c -F "] $start_line" "$log")
[ "$count" -eq 6 ] || fail "expected six start lines, found $count: $(cat "$log")"
grep -q $'\r$' "$log" || fail "log lines do not end in CR LF"
echo "linux host: ok"
