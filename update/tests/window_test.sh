#!/usr/bin/env bash
# The upgrade window under Wine, on a virtual display, with Wine's own service
# manager and the real service program. One scenario per run, each in a fresh
# prefix, with the programs in a folder whose name holds a blank.
#   window_test.sh SCENARIO update.exe Brisvane.exe window_probe.exe
# Scenarios: look decline update register uninstall uninstall-none close-under-box
# scaled.
# The look scenario leaves update-window.png, a picture of the window, in the
# current folder (or in $BV_SCREENSHOT_DIR).
set -uo pipefail
scenario=$1
update_exe=$2
service_exe=$3
probe_exe=$4
failure_shot=update-window-failure-$scenario
. "$(dirname "$0")/../../window/tests/window_test_common.sh" "Nobrel Bv" \
  "$update_exe:update.exe" "$service_exe:Brisvane.exe" "$probe_exe:window_probe.exe"

start_window() { start_window_of update.exe 'Nobrel升级程序' 1; }

# Client coordinates of the buttons' centres.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
click_update() { click 112 116; }
click_give_up() { click 211 116; }
click_uninstall() { click 312 116; }

# One line per control: class|text|enabled|focused|left|top|width|height|style
# The line of the control whose text is $1. Every control asked for is there;
# a probe that reads the window while a busy Wine has not answered it yet
# (seen beside the setup program's test) reads no control, and asks again.
control() {
  local line
  for _ in 1 2 3 4 5; do
    line=$(probe window TForm1 | grep "^control [^|]*|$1|") && break
    sleep 0.5
  done
  echo "$line"
}
field() { cut -d'|' -f"$1"; }

wait_for_box() {  # wait_for_box TEXT: the message box line
  local boxes
  for _ in $(seq 40); do
    boxes=$(probe boxes)
    if echo "$boxes" | grep -q -- "$1"; then
      echo "$boxes" | grep -- "$1"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

answer_box() {  # answer_box TITLE KEY
  local box
  box=$(xdotool search --name "$1" 2>/dev/null | head -1)
  [ -n "$box" ] && xdotool windowactivate --sync "$box" 2>/dev/null
  xdotool key "$2"
}

window_closes() {
  for _ in $(seq 60); do
    kill -0 "$window_pid" 2>/dev/null || return 0
    sleep 0.5
  done
  return 1
}

no_box_shows() {
  sleep 1
  [ -z "$(probe boxes)" ]
}

confirm_update() {  # confirm_update y|n
  click_update
  wait_for_box '确定要更新吗？' >/dev/null || fail "no confirmation box"
  answer_box '确定更新' "$1"
  sleep 1
}

case $scenario in
look)
  start_window
  info=$(probe window TForm1)
  check "title" "$(echo "$info" | sed -n 's/^title //p')" "Nobrel升级程序"
  check "client area" "$(echo "$info" | sed -n 's/^client //p')" "384 141"
  style=$(echo "$info" | sed -n 's/^style //p')
  check "minimise box" $((style & 0x20000)) $((0x20000))
  check "no maximise box" $((style & 0x10000)) 0
  check "no sizing border" $((style & 0x40000)) 0
  read -r fl ft fw fh < <(echo "$info" | sed -n 's/^frame //p')
  read -r sw sh < <(echo "$info" | sed -n 's/^screen //p')
  [ $((fl - (sw - fw) / 2)) -ge -1 ] && [ $((fl - (sw - fw) / 2)) -le 1 ] &&
    [ $((ft - (sh - fh) / 2)) -ge -1 ] && [ $((ft - (sh - fh) / 2)) -le 1 ] ||
    fail "not centred: frame $fl $ft $fw $fh on $sw x $sh"
  echo "ok: centred"
  for text in '1.点击我要更新。' '2.然后把新版文件覆盖掉旧文件。' '3.关闭本程序，即可。' \
    '如有疑问请访问我的网站:' 'https://nobrel.example/' '我要更新' '放弃更新' '卸载'; do
    echo "$info" | grep -q "|$text|1|0|" || fail "control '$text' missing, disabled or focused"
  done
  echo "ok: labels and buttons, none focused"
  check "label 5 position" "$(control 'https://nobrel.example/' | field 5-6)" "159|78"
  check "button positions" \
    "$(echo "$info" | grep '^control TFlatButton' | field 5-8 | tr '\n' ' ')" \
    "72|104|81|25 171|104|81|25 272|104|81|25 "
  echo "$info" | grep '^control TFlatButton' | field 9 | while read -r s; do
    [ $((s & 0x10000)) -eq 0 ] || fail "a flat button is a tab stop"
  done || exit 1
  echo "ok: no tab stops"

  xdotool windowsize "$window" 600 400
  sleep 1
  check "client area after a resize attempt" \
    "$(probe window TForm1 | sed -n 's/^client //p')" "384 141"

  # The picture, title bar and all: -frame takes in the window manager's frame.
  import -window "$window" -frame "$shot_dir/update-window.png" || fail "no screenshot"
  blue=$(convert "$shot_dir/update-window.png" -fill black -fuzz 25% +opaque blue \
    -fill white -opaque blue -format '%[fx:mean>0]' info:)
  check "the link is drawn in blue" "$blue" 1
  echo "screenshot: $shot_dir/update-window.png"

  # A press gives the button the focus; released elsewhere it does not click.
  xdotool mousemove --window "$window" 211 116 mousedown 1 \
    mousemove --window "$window" 211 40 mouseup 1
  sleep 1
  check "focus after a press" "$(control '放弃更新' | field 4)" 1
  kill -0 "$window_pid" 2>/dev/null || fail "a press released outside clicked"
  # The space bar clicks the focused button: this one closes the window.
  xdotool key space
  window_closes || fail "the space bar did not click"
  echo "ok: space bar clicks"
  ;;

decline)
  install_running_service
  start_window
  confirm_update n
  check "button 2 caption" "$(control '放弃更新' | field 2)" '放弃更新'
  check "button 1 enabled" "$(control '我要更新' | field 3)" 1
  check "service state" "$(probe state ZelmDataBackup)" 4
  click_give_up
  window_closes || fail "放弃更新 did not close the window"
  sleep 1
  check "service state after close" "$(probe state ZelmDataBackup)" 4
  ;;

update)
  install_running_service
  start_window
  confirm_update y
  probe wait ZelmDataBackup 1 15 >/dev/null || fail "the service did not stop"
  echo "ok: the service stopped"
  check "button 2 caption" "$(control '更新完毕' | field 2)" '更新完毕'
  check "button 1 enabled" "$(control '我要更新' | field 3)" 0
  no_box_shows || fail "a message followed the confirmation"
  click_update
  no_box_shows || fail "the disabled button still clicks"
  echo "ok: 我要更新 no longer clicks"
  check "service still stopped" "$(probe state ZelmDataBackup)" 1
  click_give_up
  window_closes || fail "更新完毕 did not close the window"
  probe wait ZelmDataBackup 4 15 >/dev/null || fail "closing did not start the service"
  echo "ok: closing started the service again"
  ;;

register)
  start_window
  check "no service yet" "$(probe state ZelmDataBackup)" none
  confirm_update y
  no_box_shows || fail "a message followed the confirmation"
  check "button 2 caption" "$(control '更新完毕' | field 2)" '更新完毕'
  click_give_up
  window_closes || fail "更新完毕 did not close the window"
  probe wait ZelmDataBackup 4 20 >/dev/null || fail "the registered service is not running"
  registration=$(probe path ZelmDataBackup)
  check "registered path" "$(echo "$registration" | sed -n 1p)" \
    "\"$folder_win\\Brisvane.exe\""
  check "registration settings" "$(echo "$registration" | sed -n 2p)" \
    "start=2 type=0x10 error=1"
  ;;

scaled)
  # At 144 dots per inch the program, aware of the setting by its manifest,
  # lays the window out half as large again.
  in_folder wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f \
    >/dev/null 2>&1
  start_window
  info=$(probe window TForm1)
  check "client area" "$(echo "$info" | sed -n 's/^client //p')" "576 212"
  check "button 1 position" "$(control '我要更新' | field 5-6)" "108|156"
  check "label 5 position" "$(control 'https://nobrel.example/' | field 5-6)" "239|117"
  ;;

close-under-box)
  # The window is closed while the confirmation is open. The box belongs to
  # the window, which takes no input meanwhile; a close that reaches the
  # window anyway takes the box with it and stops nothing.
  install_running_service
  start_window
  click_update
  wait_for_box '确定要更新吗？' >/dev/null || fail "no confirmation box"
  check "the window takes no input under the box" \
    "$(probe window TForm1 | sed -n 's/^enabled //p')" 0
  probe close TForm1
  window_closes || fail "the window did not close"
  no_box_shows || fail "a box was left open"
  echo "ok: the window and its box are gone"
  sleep 2
  check "service state" "$(probe state ZelmDataBackup)" 4
  ;;

uninstall)
  install_running_service
  start_window
  click_uninstall
  probe wait ZelmDataBackup none 20 >/dev/null || fail "the service is still registered"
  echo "ok: the service is gone"
  # The service program's uninstall run reports its success in a box.
  wait_for_box 'Service uninstalled successfully' >/dev/null ||
    fail "the uninstall run of Brisvane.exe did not report"
  echo "ok: Brisvane.exe /uninstall ran"
  window_closes || fail "卸载 did not close the window"
  echo "ok: the window closed"
  ;;

uninstall-none)
  start_window
  click_uninstall
  box=$(wait_for_box '你还没有安装Nobrel啊!') || fail "no not-installed box"
  check "not-installed box" "$box" "box [] 你还没有安装Nobrel啊!"
  xdotool key Return
  sleep 1
  [ -z "$(probe boxes)" ] || fail "a second box followed"
  kill -0 "$window_pid" 2>/dev/null || fail "the window closed"
  check "button 3 still there" "$(control '卸载' | field 3)" 1
  echo "ok: the window stays open"
  ;;

*)
  echo "window_test: unknown scenario $scenario"
  exit 2
  ;;
esac
echo "PASS ($scenario)"
