#!/usr/bin/env bash
# Makes the template Wine prefix that every Windows test copies, unless it is
# there already. Pass --fresh to make it anew.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-common.sh"

[ "${1:-}" = "--fresh" ] && rm -rf "$BV_WINE_TEMPLATE"
bv_wine_setup_root
if [ -f "$BV_WINE_TEMPLATE/.complete" ]; then exit 0; fi

rm -rf "$BV_WINE_TEMPLATE"
bv_as_wine_user mkdir -p "$BV_WINE_TEMPLATE"
export WINEPREFIX=$BV_WINE_TEMPLATE
echo "wine-prefix: creating $BV_WINE_TEMPLATE"
bv_as_wine_user wine wineboot -i >/dev/null 2>&1
# Without this wait a service created at once may never start.
bv_as_wine_user wineserver -w
# Chinese texts in message boxes need a font that has them.
bv_as_wine_user wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /d 'WenQuanYi Zen Hei' /f >/dev/null 2>&1
bv_as_wine_user wineserver -w
bv_as_wine_user touch "$BV_WINE_TEMPLATE/.complete"
