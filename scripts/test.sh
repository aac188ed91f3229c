#!/usr/bin/env bash
# Every test: installs what is missing, builds both presets, runs the native
# suite, then the Windows suite under Wine (each program in a fresh prefix
# copied from a template), with a virtual display for the window tests.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD/scripts

"$here/setup.sh"

cmake --preset linux >/dev/null
cmake --build --preset linux
cmake --preset windows >/dev/null
cmake --build --preset windows

status=0
ctest --preset linux -j2 || status=1

"$here/wine-prefix.sh"
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:97
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  xvfb_pid="$xvfb_pid $wm_pid"
fi
ctest --preset windows -j2 || status=1
[ -n "$xvfb_pid" ] && kill $xvfb_pid 2>/dev/null || true

if [ $status -eq 0 ]; then echo "test.sh: all suites passed"; else echo "test.sh: FAILURES"; fi
exit $status
