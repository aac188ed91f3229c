#!/usr/bin/env bash
# The dialogs of install and uninstall runs really appear on a display, with
# their titles; Timer1 ticks while one is open, and the warning of a tick
# reaches the event log; a failed install leaves an existing registration alone; a run
# exits 0 on success and 1 on failure, once its box is answered.
# Needs DISPLAY (scripts/test.sh provides one); skipped with 77 without it.
# Usage: service_dialog_wine_test.sh <Brisvane.exe> <svcctl.exe> <scripts folder>
set -uo pipefail
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: skipped"
  exit 77
fi
. "$(dirname "$0")/service_wine_common.sh"
# Starts a run in the background; its standard error goes to $tools/run.err,
# with Wine's error traces (event-log entries among them) when trace is set.
start_brisvane() {
  WINEDEBUG=${trace:-$WINEDEBUG} bv_as_wine_user timeout 60 \
    wine 'C:\Program Files\Backup\Brisvane.exe' "$@" 2>"$tools/run.err" &
  run=$!
}
# Waits for the run started last to end by itself and sets ended to its exit
# code, or to "running" when it is still there after 20 s. Not to be called
# in a subshell, which could not wait for the run.
end_of_run() {
  local i
  for i in $(seq 200); do
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$run" 2>/dev/null; then
    ended=running
  else
    wait "$run"
    ended=$?
  fi
  run=""
}
# Waits for a top-level window with exactly this title and answers it with
# Return; prints "answered" or "no dialog".
answer_dialog() {
  local window
  window=$(timeout 30 xdotool search --sync --name "^$1\$" 2>/dev/null | head -1)
  if [ -z "$window" ]; then
    echo "no dialog"
    return
  fi
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool key --clearmodifiers Return
  echo answered
}
open_dialogs() {
  xdotool search --name '^(Information|Error|Application Error)$' 2>/dev/null | wc -l
}

# Timer1 ticks while a dialog is open: a lastdate it cannot read gets its
# warning, once a day, in the event log (Wine traces warnings under warn).
printf '[bak_config]\r\nlastdate=garbage\r\n' | bv_as_wine_user tee "$app/jdbak.ini" >/dev/null
trace=fixme-all,warn+eventlog start_brisvane /install
warnings() { grep -c "warn:eventlog:ReportEventW.*\[garbage\]" "$tools/run.err"; }
# Answered only once the tick's warning has been traced while it was open:
# a fixed wait is too short when the machine is busy.
wait_for_ticks() {
  local i
  for i in $(seq 300); do
    [ "$(warnings)" -ge 1 ] && return
    sleep 0.1
  done
}
check "install: the Information dialog appears" answered \
  "$(timeout 30 xdotool search --sync --name '^Information$' >/dev/null 2>&1; wait_for_ticks; answer_dialog Information)"
end_of_run
check "install: the run ends after the dialog" 0 "$ended"
ticks=$(warnings)
check "install: a tick's warning during the dialog reaches the event log, once" yes \
  "$([ "$ticks" -eq 1 ] && echo yes || { echo "$ticks entries:"; cat "$tools/run.err"; })"
bv_as_wine_user rm "$app/jdbak.ini"
check "install: registered" "start=2" "$(svcctl qc ZelmDataBackup | grep '^start=')"

start_brisvane /uninstall /silent
end_of_run
check "/uninstall /silent: ends without a dialog" 0 "$ended"
check "/uninstall /silent: no dialog open" 0 "$(open_dialogs)"
check "/uninstall /silent: removed" "svcctl: OpenServiceA failed: 1060" \
  "$(svcctl status ZelmDataBackup)"

# A registration made by someone else must survive a failed install.
bv_as_wine_user wine sc create ZelmDataBackup binpath= 'C:\other\x.exe' >/dev/null 2>&1
before=$(svcctl qc ZelmDataBackup)
start_brisvane /install /silent
check "install over an existing registration: the Error dialog appears, also silent" \
  answered "$(answer_dialog Error)"
end_of_run
check "install over an existing registration: the run ends with 1" 1 "$ended"
check "install over an existing registration: registration unchanged" "$before" \
  "$(svcctl qc ZelmDataBackup)"
check "install over an existing registration: no description written" \
  "svcctl: no Description (2)" "$(svcctl description ZelmDataBackup)"
bv_as_wine_user wine sc delete ZelmDataBackup >/dev/null 2>&1

start_brisvane /uninstall
check "uninstall of a missing service: the Error dialog appears" answered \
  "$(answer_dialog Error)"
end_of_run
check "uninstall of a missing service: the run ends with 1" 1 "$ended"

checks_done
