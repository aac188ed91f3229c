#!/usr/bin/env bash
# The Debian package on this machine, as root: built with CPack from the
# native build, installed with dpkg, its unit verified by systemd-analyze, a
# backup by the installed program, an upgrade, then removal (settings and log
# kept) and purge (all gone). Skipped (77) without root or dpkg.
# Usage: deb_test.sh <native build folder> <product version>
set -uo pipefail
build=$1
version=$2
[ "$(id -u)" -eq 0 ] || { echo "deb_test: needs root (dpkg -i)"; exit 77; }
command -v dpkg >/dev/null || { echo "deb_test: no dpkg here"; exit 77; }
if dpkg-query -W -f='${Status}' brisvane 2>/dev/null | grep -q installed; then
  echo "deb_test: a brisvane package is installed already; not touching it"
  exit 77
fi

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  dpkg -P brisvane >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../../tests/checks.sh"
status_of() { dpkg-query -W -f='${Status}' brisvane 2>/dev/null; }
app=/opt/brisvane
unit=/lib/systemd/system/brisvane.service
wants=/etc/systemd/system/multi-user.target.wants/brisvane.service

# --- Build and install ------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}
deb="$work/packages/brisvane_${version}_amd64.deb"
check "the package is named after the version" "$deb" "$(ls "$work"/packages/*.deb)"
check "its version" "$version" "$(dpkg-deb -f "$deb" Version)"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1
check "dpkg -i" "0 install ok installed" "$? $(status_of)"
check "the program, the sample and the unit" "yes yes yes" \
  "$([ -x $app/brisvane ] && echo yes) $([ -f $app/jdbak.ini ] && echo yes) $([ -f $unit ] && echo yes)"
check "the sample jdbak.ini is the commented one" "" "$(cmp $app/jdbak.ini.sample $app/jdbak.ini)"
check "jdbak.ini is root's alone to change" "644 root" "$(stat -c '%a %U' $app/jdbak.ini)"
check "the unit is enabled" "$unit" "$(readlink $wants)"

# --- The unit ----------------------------------------------------------------
analyze=$(systemd-analyze verify "$unit" 2>&1)
check "systemd-analyze verify" "0 " "$? $analyze"
check "unit settings" "ExecStart=$app/brisvane LimitNOFILE=65536 Restart=on-failure Type=simple" \
  "$(grep -E '^(Type|Restart|LimitNOFILE|ExecStart)=' "$unit" | sort | tr "\n" " " | sed "s/ $//")"

# --- A demo backup by the installed program ----------------------------------
mkdir -p "$work/source/报告" "$work/target"
printf 'Quarterly figures\n' >"$work/source/报告/第一季度.txt"
printf 'Notes\n' >"$work/source/说明.txt"
cat >$app/jdbak.ini <<INI
; the admin's own settings
[bak_config]
now_bak=1
[bak_dir]
dir1=$work/source
to_dir1=$work/target
INI
log="$app/Log/$(date +%Y-%-m-%-d).log"
$app/brisvane &
pid=$!
for _ in $(seq 100); do
  grep -q '备份完成!' "$log" 2>/dev/null && break
  sleep 0.1
done
kill "$pid"
wait "$pid"
check "the service ends with 0 on SIGTERM" 0 "$?"
pid=""
check "the backup completed" 1 "$(grep -c '备份完成!' "$log")"
check "the start line shows the version" 1 "$(grep -c -F "V$version tel" "$log")"
check "the copies equal their sources" "" "$(diff -r "$work/source" "$work/target/source" 2>&1)"

# --- Upgrade, remove, purge --------------------------------------------------
cp $app/jdbak.ini "$work/jdbak.ini.before"
cp -a $app/Log "$work/Log.before"
(cd "$build" && cpack -G DEB -B "$work/newer" -D CPACK_PACKAGE_VERSION="$version.1" >>"$work/cpack.log" 2>&1)
dpkg -i "$work/newer/brisvane_${version}.1_amd64.deb" >>"$work/dpkg.log" 2>&1
check "an upgrade" "0 $version.1" "$? $(dpkg-query -W -f='${Version}' brisvane)"
check "an upgrade keeps jdbak.ini" "" "$(cmp "$work/jdbak.ini.before" $app/jdbak.ini 2>&1)"
check "an upgrade keeps Log" "" "$(diff -r "$work/Log.before" $app/Log 2>&1)"
check "the unit is still enabled" "$unit" "$(readlink $wants)"

dpkg -r brisvane >>"$work/dpkg.log" 2>&1
check "dpkg -r" "0 deinstall ok config-files" "$? $(status_of)"
check "the program and the unit are gone" "no no" \
  "$([ -e $app/brisvane ] && echo yes || echo no) $([ -e $unit ] && echo yes || echo no)"
check "jdbak.ini is kept byte for byte" "" "$(cmp "$work/jdbak.ini.before" $app/jdbak.ini 2>&1)"
check "Log is kept byte for byte" "" "$(diff -r "$work/Log.before" $app/Log 2>&1)"

dpkg -P brisvane >>"$work/dpkg.log" 2>&1
check "dpkg -P" "0 " "$? $(status_of)"
check "jdbak.ini, Log and the folder are gone" "no" "$([ -e $app ] && echo yes || echo no)"
check "the unit is no longer enabled" "no" "$([ -e $wants ] || [ -L $wants ] && echo yes || echo no)"

[ "$failures" -eq 0 ] || { echo "--- dpkg:"; cat "$work/dpkg.log"; }
checks_done
