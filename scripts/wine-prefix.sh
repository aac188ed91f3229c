#!/usr/bin/env bash
# Makes the template Wine prefix that every Windows test copies, unless it is
# there already. Pass --fresh to make it anew.
# Checkouts on one machine share the template: it is made under an exclusive
# lock, in a folder of its own that is renamed into place once complete, and
# copies of it are taken under a shared lock (bv_new_prefix), so two runs at
# once wait for each other instead of tearing each other's work down.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-common.sh"

bv_wine_setup_root
exec 9>>"$BV_WINE_LOCK"
flock 9
[ "${1:-}" = "--fresh" ] && rm -rf "$BV_WINE_TEMPLATE"
if [ -f "$BV_WINE_TEMPLATE/.complete" ]; then exit 0; fi

echo "wine-prefix: creating $BV_WINE_TEMPLATE"
new=$(bv_as_wine_user mktemp -d "$BV_WINE_TEMPLATE.new-XXXXXX")
trap 'WINEPREFIX=$new bv_as_wine_user wineserver -k >/dev/null 2>&1 || true; rm -rf "$new"' EXIT
export WINEPREFIX=$new
bv_as_wine_user wine wineboot -i >/dev/null 2>&1
# Without this wait a service created at once may never start.
bv_as_wine_user wineserver -w
# Chinese texts in message boxes need a font that has them.
bv_as_wine_user wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /d 'WenQuanYi Zen Hei' /f >/dev/null 2>&1
bv_as_wine_user wineserver -w
bv_as_wine_user touch "$new/.complete"
# A template left incomplete by a run that was killed goes.
rm -rf "$BV_WINE_TEMPLATE"
mv "$new" "$BV_WINE_TEMPLATE"
trap - EXIT
