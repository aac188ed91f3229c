#!/usr/bin/env bash
# The Windows build under Wine, from start to end: installs Brisvane.exe as a
# service in a fresh Wine prefix, starts it, lets it back up a sample folder
# with a Chinese name on request, shows the log, then stops and uninstalls it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target brisvane svcctl
. scripts/wine-common.sh
scripts/wine-prefix.sh

prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
sleeper=""
cleanup() { [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null; bv_drop_prefix "$prefix"; }
trap cleanup EXIT
app="$prefix/drive_c/Program Files/Brisvane"
data="$prefix/drive_c/data"
bv_as_wine_user mkdir -p "$app" "$prefix/drive_c/tools" "$data/文档/2024" "$data/backup"
bv_copy_for_wine_user build/windows/bin/Brisvane.exe "$app/"
bv_copy_for_wine_user build/windows/bin/svcctl.exe "$prefix/drive_c/tools/"
printf 'report' | bv_as_wine_user tee "$data/文档/报告.txt" >/dev/null
printf 'figures' | bv_as_wine_user tee "$data/文档/2024/第一季度.txt" >/dev/null
{
  printf '[bak_config]\r\nnow_bak=1\r\nsound=1\r\n[bak_dir]\r\n'
  printf 'dir1=C:\\data\\文档\r\nto_dir1=C:\\data\\backup\r\n' | iconv -f UTF-8 -t GBK
} | bv_as_wine_user tee "$app/jdbak.ini" >/dev/null
cd "$prefix/drive_c"

# Wine ends a prefix's services once its last ordinary program has exited.
bv_as_wine_user wine 'C:\tools\svcctl.exe' sleep &
sleeper=$!
echo "run-wine.sh: installing and starting the service in $prefix"
bv_as_wine_user wine 'C:\Program Files\Brisvane\Brisvane.exe' /install /silent
bv_as_wine_user wine 'C:\tools\svcctl.exe' start ZelmDataBackup | tr -d '\r'
sleep 3
echo "--- the activity log (code page 936, shown as UTF-8):"
for f in "$app"/Log/*.log; do iconv -f GBK -t UTF-8 "$f" | tr -d '\r'; done
echo "--- jdbak.ini after the backup:"
iconv -f GBK -t UTF-8 "$app/jdbak.ini" | tr -d '\r'
echo "--- the backup:"
(cd "$data/backup" && find . | sort)
echo "run-wine.sh: stopping and uninstalling"
bv_as_wine_user wine 'C:\tools\svcctl.exe' stop-and-exit ZelmDataBackup | tr -d '\r'
bv_as_wine_user wine 'C:\Program Files\Brisvane\Brisvane.exe' /uninstall /silent
echo "run-wine.sh: done"
