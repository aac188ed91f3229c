#!/usr/bin/env bash
# Runs manifests_test.exe under Wine with the programs it reads beside it.
#   manifests_test.sh manifests_test.exe update.exe settings.exe Brisvane.exe
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/wine-common.sh"
"$here/../../scripts/wine-prefix.sh"

prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
trap 'bv_drop_prefix "$prefix"' EXIT
folder=$prefix/drive_c/bvtest
bv_as_wine_user mkdir -p "$folder"
bv_copy_for_wine_user "$@" "$folder/"
cd "$folder"
bv_as_wine_user wine "C:\\bvtest\\$(basename "$1")"
