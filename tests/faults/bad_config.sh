#!/usr/bin/env bash
# Bad configuration while running: jdbak.ini is rewritten under the running
# service again and again, with random valid and invalid values, truncated
# files, binary junk, files written in two halves, a missing file and values
# of 100 KB. After every step the service must still run, and the file may
# differ from what was written only by lastdate becoming today and the line
# of now_bak being gone. The first lastdate that is no date must show on
# stderr (later ones the same day need not: each kind of warning comes once a
# day), and stderr may hold nothing else at warning priority: dates and times
# that cannot be read, a lastdate after today, missed scheduled backups,
# colliding pairs and other pairs not backed up, failure lines and summaries
# of jobs with failures, and what the service finds amiss in the file.
#
# Usage: bad_config.sh <path of brisvane>
# Environment: FAULT_STEPS (36), FAULT_SEED (random).
set -euo pipefail
source "$(dirname "$0")/common.sh"
fault_init "$1"
steps=${FAULT_STEPS:-36}
seed=${FAULT_SEED:-$$}
RANDOM=$seed
note "seed $seed (FAULT_SEED=$seed repeats the same files)"

src=$work/source/docs
mkdir -p "$src/sub" "$work/target"
printf 'one' >"$src/one.txt"
printf 'two' >"$src/sub/two.txt"

pick() {
  local -n list=$1
  printf '%s' "${list[RANDOM % ${#list[@]}]}"
}
yesterday() { date -d yesterday +%Y-%-m-%-d; }
minute() { date +%H:%M:00; }
big() { head -c 102400 /dev/zero | tr '\0' "$1"; }

intervals=(1 0 -1 2 0x2 '$2' x2 +2 '2 days' 2.0 0x '' 99999999999 -2147483648 2147483647
  0xFFFFFFFF '"3"' ' 7 ' abc)
requests=(1 0 2 0x1 +1 ' 1 ' '"1"' 1.0 yes '' -1 '$1' 01 1x)
sounds=(0 1 2 '' loud)
# Texts that are no date under year-month-day with "-".
bad_dates=(garbage 2024/1/1 1-1-2024 2024-13-45 '2024-1-1 12:00' '--' '"2024"')

random_lastdate() {
  case $((RANDOM % 6)) in
    0) today ;;
    1) yesterday ;;
    2) echo 2099-1-1 ;;
    3) echo 2004-1-1 ;;
    4) echo "\"$(today)\"" ;;
    5) echo "" ;;
  esac
}
random_time() {
  local times=("$(minute)" 25:61:00 8:30:00 '' 'at noon' 00:00:00 "$(date +%H:%M:%S)")
  pick times
}
random_dir() {
  local dirs=("$src" "$src/" "\"$src\"" "$work/nowhere" "" relative/docs "$src//sub")
  pick dirs
}

# A well-formed file with random values; $1 is the now_bak line or empty.
config_text() {
  printf '; written by the fault scenario\r\n[bak_config]\r\n'
  printf 'lastdate=%s\r\n' "$(random_lastdate)"
  printf 'interval=%s\r\n' "$(pick intervals)"
  printf 'time=%s\r\n' "$(random_time)"
  [ -n "$1" ] && printf '%s\r\n' "$1"
  printf 'sound=%s\r\n' "$(pick sounds)"
  printf '\r\n[bak_dir]\r\ndir1=%s\r\nto_dir1=%s\r\n' "$(random_dir)" "$work/target"
  printf 'Dir2=%s\r\nTO_DIR2=%s\r\n' "$src/sub" "$work/target/second"
  printf '[other_program]\r\nnow_bak=1\r\nlastdate=kept\r\n'
}

# Each step writes $work/written (or removes it, for the missing file), puts
# it in place and sets expect_error when the service must report on stderr.
written=$work/written
step_valid_request() { config_text "now_bak=$(pick requests)" >"$written"; }
step_valid() { config_text "" >"$written"; }
step_bad_date() {
  local date
  date=$(pick bad_dates)
  # With now_bak=1 the backup would run and put a good date in its place.
  printf '[bak_config]\nlastdate=%s\n[bak_dir]\ndir1=%s\nto_dir1=%s\n' \
    "$date" "$src" "$work/target" >"$written"
  expect_error="无法识别上次备份日期"
}
step_truncated() {
  config_text "now_bak=1" >"$work/whole"
  head -c $((RANDOM % $(stat -c %s "$work/whole"))) "$work/whole" >"$written"
}
step_junk() { head -c $((RANDOM % 4096 + 1)) /dev/urandom >"$written"; }
# Junk around a request: whatever the service writes must keep every junk
# byte as it was.
step_junk_around_request() {
  {
    head -c $((RANDOM % 2048 + 1)) /dev/urandom
    printf '\n[bak_config]\nlastdate=%s\nnow_bak=1\n' "$(today)"
    head -c $((RANDOM % 2048 + 1)) /dev/urandom | tr -d '[]'
    printf '\n[bak_dir]\ndir1=%s\nto_dir1=%s\n' "$src" "$work/target"
  } >"$written"
}
step_missing() { rm -f "$written"; }
# A value of 100 KB in place of one of the keys.
step_huge_value() {
  local keys=(lastdate interval time now_bak sound dir1 to_dir1 unrelated)
  local key
  key=$(pick keys)
  declare -A value=([lastdate]=$(today) [now_bak]=1 [dir1]=$src [to_dir1]=$work/target)
  value[$key]=$(big x)
  {
    printf '[bak_config]\nlastdate=%s\nnow_bak=%s\n' "${value[lastdate]}" "${value[now_bak]}"
    [ "$key" = lastdate ] || [ "$key" = now_bak ] || printf '%s=%s\n' "$key" "$(big x)"
    printf '[bak_dir]\ndir1=%s\nto_dir1=%s\n' "${value[dir1]}" "${value[to_dir1]}"
  } >"$written"
  [ "$key" = lastdate ] && expect_error="无法识别上次备份日期"
  return 0
}
step_huge_line() { printf '[bak_config]\n%s\n' "$(big '=')" >"$written"; }

kinds=(step_valid_request step_valid step_bad_date step_truncated step_junk
  step_junk_around_request step_missing step_huge_value step_huge_line)

start_service
sleep 0.5
# Waits until no backup is unfinished: its lastdate is then written.
backups_recorded() {
  local i
  for i in $(seq 100); do
    grep -qs '^unfinished=' "$prog/Log/backup-state.ini" || return 0
    sleep 0.1
  done
}

errors_seen=0
for step in $(seq "$steps"); do
  kind=${kinds[$(((step - 1) % ${#kinds[@]}))]}
  [ "$step" -gt ${#kinds[@]} ] && kind=${kinds[RANDOM % ${#kinds[@]}]}
  expect_error=""
  "$kind"
  if [ -f "$written" ]; then
    if [ $((RANDOM % 3)) -eq 0 ] && ! grep -aqE 'now_bak|time=' "$written"; then
      # Saved in place in two halves: the service may read the first half,
      # and starts no backup from it, which would replace the file under
      # the second half. A backup of an earlier step records its lastdate
      # once its jobs have ended, as it would under an editor that saves
      # this way, so the halves wait for that first.
      backups_recorded
      half=$(($(stat -c %s "$written") / 2))
      head -c "$half" "$written" >"$prog/jdbak.ini"
      sleep 0.$((RANDOM % 9 + 1))
      tail -c +$((half + 1)) "$written" >>"$prog/jdbak.ini"
    else
      write_ini <"$written"
    fi
  else
    rm -f "$prog/jdbak.ini"
  fi
  sleep 1.3
  require_alive "step $step, $kind"
  if [ -f "$written" ]; then
    "$ini_check" "$written" "$prog/jdbak.ini" "$(today)" ||
      fail "step $step, $kind: the service changed jdbak.ini beyond lastdate and now_bak"
  else
    "$ini_check" - "$prog/jdbak.ini" "$(today)" ||
      fail "step $step, $kind: the service made a jdbak.ini beyond lastdate"
  fi
  if [ -n "$expect_error" ]; then
    # Once a day: an earlier step may have made the report already. A file
    # is read once it has stood two seconds unchanged.
    for _ in $(seq 30); do
      grep -aq "$expect_error" "$stderr_file" && break
      sleep 0.1
    done
    grep -aq "$expect_error" "$stderr_file" ||
      fail "step $step, $kind: no '$expect_error' on stderr"
    errors_seen=$((errors_seen + 1))
  fi
done
stop_service
check_log_lines

# stderr holds nothing but lines with the journal's priority prefix: the
# service's start and stop, the pairs' starts and summaries at <6>, and at
# <4> or <3> the errors of ticks and the warnings.
expected_stderr="^(<6>.*|<[34]>(无法识别上次备份日期\[.*\]\(日期格式.*\),按到期处理|无法识别计划时间time=\[.*\]\(应为02:30或02:30:00\),不执行计划备份|上次备份日期\[.*\]晚于今天\[.*\],按到期处理|错过计划备份：.*|.* 备份失败,原因:.*|目录\[.*\]还有[0-9]+个失败未列出,见活动日志|目录\[.*\]备份统计:.*|\[.*jdbak\.ini\].*))$"
# Byte by byte: findings quote junk lines of the file, which are no UTF-8.
unexpected=$(LC_ALL=C grep -avcE "$expected_stderr" "$stderr_file" || true)
[ "$unexpected" -eq 0 ] || {
  LC_ALL=C grep -avE "$expected_stderr" "$stderr_file" | head -3 | cut -c1-200
  fail "$unexpected unexpected lines on stderr"
}
backups=$(log_count '开始备份目录：')
note "PASS: $steps edits of jdbak.ini (seed $seed), $backups folder backups started; the service kept running, touched nothing in the file but lastdate and now_bak, and reported bad dates on stderr"
