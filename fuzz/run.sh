#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset linux-fuzz) and runs each for a set
# time, default 60 seconds: fuzz/run.sh [seconds] [harness...]
# Inputs found along the way are kept in build/linux-fuzz/corpus/<harness>, so
# later runs go on from them; the seeds in fuzz/corpus/<harness> stay as they
# are. A crash leaves its input in build/linux-fuzz/crashes/<harness>/ and
# makes the script exit non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(profile_fuzz ini_integer_fuzz short_date_fuzz)

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j2 >/dev/null

out=$PWD/build/linux-fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for harness in "${harnesses[@]}"; do
  mkdir -p "$out/corpus/$harness" "$out/crashes/$harness" "$out/logs"
  log=$out/logs/$harness.log
  if "$out/bin/$harness" "$out/corpus/$harness" "fuzz/corpus/$harness" \
       -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
       -artifact_prefix="$out/crashes/$harness/" -print_final_stats=1 >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $harness passed, ${runs:-?} inputs in ${seconds}s"
  else
    echo "fuzz: $harness FAILED; input in $out/crashes/$harness/, log $log:"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
