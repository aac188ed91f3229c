# Sourced by the window tests under Wine: a fresh prefix with the programs in
# a folder whose name holds a blank, the window probe beside them keeping the
# prefix's services alive, and the checks, which stop at the first failure
# with a picture of the screen.
#   failure_shot=NAME   the picture's name (NAME.png), set before sourcing
#   . window_test_common.sh FOLDER-NAME PROGRAM-FILE:NAME-THERE ...
# Gives prefix, folder (the Linux path), folder_win (its Windows path),
# window_pid (the window program's process, killed at the end), in_folder,
# probe, fail, check, install_service (registered, stopped),
# install_running_service, and shot_dir
# ($BV_SCREENSHOT_DIR, or the current folder).
window_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$window_tests/../../scripts/wine-common.sh"
if [ -z "${DISPLAY:-}" ]; then
  echo "$(basename "$0"): needs a display (scripts/test.sh provides one)"
  exit 1
fi
"$window_tests/../../scripts/wine-prefix.sh"
shot_dir=${BV_SCREENSHOT_DIR:-$PWD}

prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
folder="$prefix/drive_c/Program Files/$1"
folder_win="C:\\Program Files\\$1"
shift
bv_as_wine_user mkdir -p "$folder"
for program in "$@"; do
  bv_copy_for_wine_user "${program%%:*}" "$folder/${program##*:}"
done

window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  bv_drop_prefix "$prefix"
}
trap cleanup EXIT

in_folder() { (cd "$folder" && bv_as_wine_user "$@"); }
probe() {
  in_folder wine "$folder_win\\window_probe.exe" "$@" | iconv -f GBK -t UTF-8 | tr -d '\r'
}
fail() {
  echo "FAIL: $*"
  import -window root "$shot_dir/$failure_shot.png" 2>/dev/null
  exit 1
}
check() {  # check WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  echo "ok: $1"
}

# A service runs only while an ordinary Wine process of its prefix lives.
in_folder wine "$folder_win\\window_probe.exe" sleep &

# find_window TITLE TRIES PAUSE: prints the id of the first window whose
# name matches TITLE, asked TRIES times PAUSE seconds apart; nothing when
# none appeared.
find_window() {
  local found=""
  for _ in $(seq "$2"); do
    found=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$found" ] && break
    sleep "$3"
  done
  echo "$found"
}
# start_window_of PROGRAM TITLE SETTLE: starts PROGRAM from the prefix's
# folder, sets window_pid and window, and gives the window SETTLE seconds to
# draw itself.
start_window_of() {
  in_folder wine "$folder_win\\$1" &
  window_pid=$!
  window=$(find_window "$2" 60 0.5)
  [ -n "$window" ] || fail "the window did not appear"
  sleep "$3"
}

install_service() {
  in_folder wine "$folder_win\\Brisvane.exe" /install /silent >/dev/null 2>&1
  probe wait ZelmDataBackup 1 15 >/dev/null || fail "the service was not installed"
}
install_running_service() {
  install_service
  in_folder wine sc start ZelmDataBackup >/dev/null 2>&1
  probe wait ZelmDataBackup 4 15 >/dev/null || fail "the installed service did not start"
}
