# Shared by the service's Wine scripts, sourced with their three arguments:
# <Brisvane.exe> <svcctl.exe> <scripts folder>. Makes a fresh prefix with
# Brisvane.exe in "C:\Program Files\Backup" (a path with a blank) and svcctl.exe
# in C:\bvtest, keeps an ordinary process alive in it (Wine ends a prefix's
# services shortly after its last ordinary process), and removes it all on
# exit. Gives check and checks_done (tests/checks.sh), svcctl, and $app,
# $tools.
brisvane_exe=$1
svcctl_exe=$2
scripts=$3
. "$scripts/wine-common.sh"
. "$scripts/../tests/checks.sh"
"$scripts/wine-prefix.sh" || exit 1

prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
sleeper=""
run=""
cleanup() {
  [ -n "$run" ] && kill "$run" 2>/dev/null
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  bv_drop_prefix "$prefix"
}
trap cleanup EXIT

app="$prefix/drive_c/Program Files/Backup"
tools="$prefix/drive_c/bvtest"
bv_as_wine_user mkdir -p "$app" "$tools"
bv_copy_for_wine_user "$brisvane_exe" "$app/Brisvane.exe"
bv_copy_for_wine_user "$svcctl_exe" "$tools/svcctl.exe"
# Away from any folder that holds a program named like a Wine tool.
cd "$prefix/drive_c" || exit 1

svcctl() { bv_as_wine_user wine 'C:\bvtest\svcctl.exe' "$@" 2>&1 | tr -d '\r'; }

# The sleeper is the prefix's first process: Wine's service manager, and so
# the service, inherit its standard error and its debug channels. A script
# that reads the service's traces (the event log only traces its entries)
# sets BV_SERVICE_TRACE to a file and BV_SERVICE_WINEDEBUG to the channels.
WINEDEBUG=${BV_SERVICE_WINEDEBUG:-$WINEDEBUG} \
  bv_as_wine_user wine 'C:\bvtest\svcctl.exe' sleep 2>"${BV_SERVICE_TRACE:-/dev/stderr}" &
sleeper=$!
sleep 2
