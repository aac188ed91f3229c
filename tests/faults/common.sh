# Shared by the fault scenarios; sourced, not run. Each scenario runs the
# native service in the foreground from a program folder of its own, so
# jdbak.ini and the Log folder lie beside the copy of the program.
#
# After fault_init: $work (removed at exit), $prog (program folder), $pid (the
# running service, or empty), $stderr_file (everything the service wrote to
# stderr, across restarts), $ini_check (the helper built beside the program).

fault_init() {
  program=$(readlink -f "$1")
  ini_check=$(dirname "$program")/ini_check
  scenario=$(basename "$0" .sh)
  work=$(mktemp -d "${TMPDIR:-/tmp}/bv-$scenario.XXXXXX")
  prog=$work/prog
  mkdir -p "$prog"
  cp "$program" "$prog/brisvane"
  stderr_file=$work/stderr
  : >"$stderr_file"
  pid=""
  trap fault_cleanup EXIT
}

# Scenarios add their own clean-up steps here (an unmount, for instance).
fault_extra_cleanup() { :; }

fault_cleanup() {
  if [ -n "$pid" ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  fault_extra_cleanup
  [ -n "${FAULT_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}

fail() {
  echo "FAIL [$scenario]: $*"
  if [ -n "$(ls "$prog"/Log/*.log 2>/dev/null)" ]; then
    echo "--- last log lines:"
    tail -n 15 "$prog"/Log/*.log
  fi
  if [ -s "$stderr_file" ]; then
    echo "--- last stderr lines:"
    tail -n 5 "$stderr_file"
  fi
  exit 1
}

note() { echo "[$scenario] $*"; }

today() { date +%Y-%-m-%-d; }
log_file() { echo "$prog/Log/$(today).log"; }

# The service runs in $work, so a relative folder in jdbak.ini stays inside it.
start_service() {
  (cd "$work" && exec "$prog/brisvane" 2>>"$stderr_file") &
  pid=$!
}

# SIGTERM, then the exit code must be 0 within three seconds.
stop_service() {
  kill -TERM "$pid"
  local i
  for i in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "still running three seconds after SIGTERM"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
}

kill_service() {
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }
require_alive() { alive || fail "the service is gone ($*)"; }

# Count of lines of today's log that match the extended regular expression.
log_count() {
  local n
  n=$(LC_ALL=C grep -caE "$1" "$(log_file)" 2>/dev/null) || true
  echo "${n:-0}"
}

# Waits up to $3 seconds until log_count "$1" reaches $2.
wait_log() {
  local deadline=$((SECONDS + $3))
  while [ "$(log_count "$1")" -lt "$2" ]; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.01
  done
}

# Replaces jdbak.ini in one step, as an editor that saves through a temporary
# file does, so the service never reads it half written.
# Whole when it appears, it is dated a few seconds back: the service waits
# for a file written under two seconds ago to settle, as one being saved in
# parts may be.
write_ini() {
  cat >"$prog/jdbak.ini.new"
  touch -d "@$(($(date +%s) - 5))" "$prog/jdbak.ini.new"
  mv -f "$prog/jdbak.ini.new" "$prog/jdbak.ini"
}

# Asks the running service for a backup of its pairs at its next tick:
# request_backup <source folder> <target folder> [<source> <target>...]. The
# scheduled day never comes (a hundred years after lastdate), so only the
# request starts a backup. With FAULT_KEEP_DAYS set, replaced copies are kept
# that many days; with FAULT_COPY_THREADS, that many copies are written at
# once.
request_backup() {
  local n=0
  {
    cat <<INI
[bak_config]
lastdate=$(today)
interval=36500
now_bak=1
${FAULT_KEEP_DAYS:+keep_days=$FAULT_KEEP_DAYS}
${FAULT_COPY_THREADS:+copy_threads=$FAULT_COPY_THREADS}
[bak_dir]
INI
    while [ $# -ge 2 ]; do
      n=$((n + 1))
      printf 'dir%d=%s\nto_dir%d=%s\n' "$n" "$1" "$n" "$2"
      shift 2
    done
  } | write_ini
}

threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
rss_kb_of() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Waits up to $1 seconds until the service runs its main thread alone again.
# FAULT_RUNTIME_THREADS counts threads a sanitizer's runtime keeps for itself
# (ThreadSanitizer starts one along with the program's first thread).
wait_threads_settle() {
  local deadline=$((SECONDS + $1))
  while [ "$(threads_of "$pid")" -gt $((1 + ${FAULT_RUNTIME_THREADS:-0})) ]; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

# "<sha256>  <relative path>" for every file below $1, sorted.
tree_sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0r sha256sum); }

# Every line of every log file has the form "[date time] message" with one of
# the service's messages, and ends in CR LF: no torn or merged line.
check_log_lines() {
  local line='^\[[0-9]{4}-[0-9]{1,2}-[0-9]{1,2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}\] '
  local summary='目录\[[^]]*\]备份统计:检查文件[0-9]+个,复制文件[0-9]+个,共[0-9]+字节,失败[0-9]+个,跳过文件夹链接[0-9]+个,用时[0-9]+\.[0-9]秒'
  local missed='错过计划备份：时间\[[^]]*\],上次备份\[[^]]*\],未设catch_up=1,不补做|补做错过的计划备份：时间\[[^]]*\],上次备份\[[^]]*\]'
  local schedule='上次备份\[[^]]*\]未完成,重新备份|无法识别上次备份日期\[[^]]*\]\(日期格式[^)]*\),按到期处理|无法识别计划时间time=\[.*\]\(应为02:30或02:30:00\),不执行计划备份|上次备份日期\[[^]]*\]晚于今天\[[^]]*\],按到期处理|无法写入\[[^]]*\],.*|无法读取\[[^]]*\],不执行任何备份|拒绝按\[[^]]*\]备份:.*|\[[^]]*jdbak\.ini\].*'
  local messages="(Nobrel单机版 V[0-9]+(\\.[0-9]+)* .{11}\\. 服务启动!|已删除过期的版本目录：\\[[^]]*\\]|开始备份目录：\\[[^]]*\\]|目录\\[[^]]*\\]备份完成!|[^]]* 备份失败,原因:.*|$summary|$missed|$schedule)"
  local f bad
  for f in "$prog"/Log/*.log; do
    [ -e "$f" ] || continue
    bad=$(LC_ALL=C grep -avcE "${line}${messages}"$'\r$' "$f" || true)
    [ "$bad" -eq 0 ] || {
      LC_ALL=C grep -anvE "${line}${messages}"$'\r$' "$f" | head -3 | cat -A
      fail "$bad torn or foreign lines in $(basename "$f")"
    }
    [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' \n')" = 0d0a ] ||
      fail "$(basename "$f") does not end in CR LF"
  done
}
