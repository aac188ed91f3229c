#!/usr/bin/env bash
# Runs one Windows program under Wine in a fresh prefix copied from the
# template, and removes the prefix afterwards. ctest uses this for every test
# program of the Windows build. The program is copied into the prefix so the
# ordinary user that runs Wine can reach it wherever the build lies.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-common.sh"
"$here/wine-prefix.sh"

program=$1
shift
prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
bv_as_wine_user mkdir -p "$prefix/drive_c/bvtest"
bv_copy_for_wine_user "$program" "$prefix/drive_c/bvtest/"
cd "$prefix/drive_c/bvtest"
bv_as_wine_user wine "C:\\bvtest\\$(basename "$program")" "$@"
rc=$?
bv_drop_prefix "$prefix"
exit $rc
