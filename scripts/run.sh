#!/usr/bin/env bash
# The main job: builds the native service and runs it in the foreground on a
# demo folder, so the backup and its log lines can be watched as they happen.
# The demo lives in demo/ at the top of the checkout: the program, jdbak.ini
# beside it, a sample source tree, the backup target and the Log folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh --native
cmake --preset linux >/dev/null
cmake --build --preset linux --target brisvane

demo=$root/demo
mkdir -p "$demo"
cp build/linux/bin/brisvane "$demo/brisvane"
if [ ! -f "$demo/jdbak.ini" ]; then
  mkdir -p "$demo/sample/报告/2024" "$demo/backup"
  printf 'Quarterly figures\n' > "$demo/sample/报告/2024/第一季度.txt"
  printf 'Notes of the demo\n' > "$demo/sample/说明.txt"
  printf 'plain ascii file\n' > "$demo/sample/readme.txt"
  cat > "$demo/jdbak.ini" <<INI
[bak_config]
interval=1
time=02:30:00
now_bak=1
sound=0

[bak_dir]
dir1=$demo/sample
to_dir1=$demo/backup
INI
  echo "run.sh: prepared a demo in $demo (sample/ is backed up into backup/)"
fi

cat <<MSG
run.sh: starting the service in the foreground. Press Ctrl-C to stop it.
        To back up again: add 'now_bak=1' under [bak_config] in $demo/jdbak.ini
        The activity log is in $demo/Log/
MSG
# Show the log as it grows; the service names its file after today's date.
tail -n +1 -F "$demo/Log/$(date +%Y-%-m-%-d).log" 2>/dev/null &
tail_pid=$!
trap 'kill $tail_pid 2>/dev/null' EXIT
status=0
"$demo/brisvane" || status=$?
echo "run.sh: the service has stopped. The backup is in $demo/backup/"
exit $status
