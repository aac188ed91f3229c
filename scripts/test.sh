#!/usr/bin/env bash
# Every test: installs what is missing, builds both presets with the Windows
# setup program and the Debian package, runs the native suite, runs it again
# under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then the Windows suite under Wine (each program in a fresh
# prefix copied from a template), with a virtual display for the window tests,
# then each fuzzer briefly from its seeds. The Windows build runs beside the
# native suite. Prints the time of each step.
# BV_FUZZ_SECONDS sets the time of each fuzzer (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD/scripts
step_start=$SECONDS
timings=""
step_done() {  # step_done <name>: notes the time since the previous step
  timings+=$(printf '\n  %-28s %4d s' "$1" $((SECONDS - step_start)))
  step_start=$SECONDS
}

"$here/setup.sh"
step_done setup

cmake --preset linux >/dev/null
cmake --build --preset linux
(cd build/linux && cpack -G DEB >/dev/null)
step_done "build linux + package"
# The Windows build runs beside the native suite, whose fault scenarios and
# end-to-end runs mostly wait on the service; niced, so that the tests' own
# work comes first.
cmake --preset windows >/dev/null
windows_log=$(mktemp)
nice -n 10 cmake --build --preset windows >"$windows_log" 2>&1 &
windows_pid=$!

status=0
ctest --preset linux -j2 || status=1
step_done "native suite (beside the Windows build)"
if ! wait "$windows_pid"; then
  cat "$windows_log"
  echo "test.sh: the Windows build failed"
  exit 1
fi
tail -n 3 "$windows_log"
rm -f "$windows_log"
step_done "build windows + setup (the rest)"

# The fault scenarios (label faults) ran above; under a sanitizer they take
# minutes and their checks of timing and thread counts are less steady, so
# CI leaves them to `ctest --preset linux-asan -L faults` by hand. The presets
# leave out the soak: its flat-memory check means nothing where the
# sanitizer's runtime holds freed memory back on purpose.
for preset in linux-asan linux-tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2 -LE faults || status=1
  step_done "$preset"
done

"$here/wine-prefix.sh"
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  # The first free display number: two runs at once each get their own.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  export DISPLAY=:$(head -1 "$display_file")
  rm -f "$display_file"
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  xvfb_pid="$xvfb_pid $wm_pid"
fi
ctest --preset windows -j2 || status=1
[ -n "$xvfb_pid" ] && kill $xvfb_pid 2>/dev/null || true
step_done "windows suite"
# After the Windows suite: its window tests wait on Wine with timeouts that a
# fuzzer keeping a core busy beside them can overrun.
fuzz/run.sh "${BV_FUZZ_SECONDS:-20}" || status=1
step_done fuzz
echo "test.sh: time of each step (total ${SECONDS} s):$timings"

if [ $status -eq 0 ]; then echo "test.sh: all suites passed"; else echo "test.sh: FAILURES"; fi
exit $status
