# Sourced by the settings window's Wine tests after window_test_common.sh:
# the window started and closed, and driven and read in client coordinates
# at 96 dpi.

start_window() { start_window_of settings.exe '备份设置' 1.5; }
close_window() {
  probe close TSettingsForm
  for _ in $(seq 40); do
    kill -0 "$window_pid" 2>/dev/null || return 0
    sleep 0.25
  done
  fail "the window did not close"
}

# Layout at 96 dpi, in client coordinates.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
# control TEXT: the probe's line of the control with that text
# (class|text|enabled|focused|left|top|width|height|style|checked).
controls() { probe window TSettingsForm; }
control() { controls | awk -F'|' -v t="$1" '$1 ~ /^control / && $2 == t'; }
panel_text() { controls | sed -n 's/^control THistoryPanel|\([^|]*\)|.*/\1/p'; }
label_text() {  # label_text LEFT TOP: the text of the label placed there
  controls | awk -F'|' -v l="$1" -v t="$2" '$1 == "control Static" && $5 == l && $6 == t { print $2 }'
}
label_is() { [ "$(label_text "$1" "$2")" = "$3" ]; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 4))); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

type_into() {  # type_into X Y TEXT: replaces the field's text as typing does
  click "$1" "$2"
  xdotool key --delay 15 End $(printf 'BackSpace %.0s' $(seq 40))
  xdotool type --delay 15 "$3"
  sleep 0.2
}
box_text() { probe boxes | head -1; }
no_box() { [ -z "$(box_text)" ]; }
# A short field (six characters at most) replaced as typing does, quickly
# enough for a save a second.
set_field() {  # set_field X Y TEXT
  xdotool mousemove --window "$window" "$1" "$2" click 1
  xdotool key --delay 5 End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  xdotool type --delay 5 "$3"
}
