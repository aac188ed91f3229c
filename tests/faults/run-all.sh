#!/usr/bin/env bash
# Runs every fault scenario one after the other, the soak at its full ten
# minutes, and says which passed. Builds the native program first unless its
# path is given. Scenarios that need root are skipped without it.
#
# Usage: tests/faults/run-all.sh [path of brisvane] [soak seconds, 600]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-}
soak_seconds=${2:-600}
if [ -z "$program" ]; then
  cd "$here/../.."
  scripts/setup.sh
  cmake --preset linux >/dev/null || exit 1
  cmake --build --preset linux --target brisvane ini_check || exit 1
  program=$PWD/build/linux/bin/brisvane
fi

results=()
status=0
run() {
  local name=$1
  shift
  echo "=== $name"
  local rc=0
  bash "$here/$name.sh" "$program" "$@" || rc=$?
  case $rc in
    0) results+=("PASS  $name") ;;
    77) results+=("SKIP  $name") ;;
    *) results+=("FAIL  $name (exit code $rc)") && status=1 ;;
  esac
}
run killed_mid_copy
FAULT_KEEP_DAYS=1 run killed_mid_copy
FAULT_KEEP_DAYS=1 FAULT_DISK=exfat run killed_mid_copy
run full_disk
run failed_write_back
run power_cut
run vanished_target
run changed_while_copied
run leftover_names
run schedule_killed
run bad_config
run overlapping 60
run saved_twice
run soak "$soak_seconds"

echo "=== summary"
printf '%s\n' "${results[@]}"
exit $status
