#!/usr/bin/env bash
# The Debian package on this machine, as root: built with CPack from the
# native build and checked by lintian, its program stripped and hardened,
# installed with dpkg, its unit verified and its exposure scored by
# systemd-analyze, a backup by the installed program under the unit's
# capability set and no_new_privs, an upgrade, then removal (settings and log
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

# --- What packagers check ------------------------------------------------------
# Tags that stay, each explained in README: the program keeps jdbak.ini and
# Log beside itself in /opt, and it starts under systemd alone (an
# informational tag).
allowed_tags='dir-or-file-in-opt|package-supports-alternative-init-but-no-init.d-script'
if command -v lintian >/dev/null; then
  lintian --allow-root --tag-display-limit 0 -I "$deb" >"$work/lintian.log" 2>&1
  check "lintian: no tag but those README explains" "" \
    "$(grep -E '^[EWIPX]: ' "$work/lintian.log" | grep -v -E ": ($allowed_tags)( |$)")"
  check "lintian looked at the package" "yes" \
    "$(grep -q '^E: brisvane: dir-or-file-in-opt \[opt/brisvane/brisvane\]' "$work/lintian.log" && echo yes || cat "$work/lintian.log")"
else
  echo "deb_test: no lintian here; its checks are left out"
fi
dpkg-deb -x "$deb" "$work/unpacked"
doc="$work/unpacked/usr/share/doc/brisvane"
check "copyright file and compressed changelog" "Copyright yes" \
  "$(grep -o -m1 '^Copyright' "$doc/copyright") $(gzip -t "$doc/changelog.gz" && zcat "$doc/changelog.gz" | grep -q "^brisvane ($version)" && echo yes)"
elf="$work/unpacked/opt/brisvane/brisvane"
headers=$(readelf -W --file-header --program-headers --dynamic --dyn-syms --sections "$elf" 2>&1)
has() { grep -q -E -- "$1" <<<"$headers" && echo yes || echo no; }
check "stripped, the debugging information in a file named inside" "no no yes" \
  "$(has ' \.symtab ') $(has ' \.debug_info ') $(has ' \.gnu_debuglink ')"
check "the debugging information beside the build" "yes" \
  "$(readelf -S "$build/bin/brisvane.debug" | grep -q ' .debug_info ' && echo yes)"
check "PIE, full RELRO, stack protector, fortify" "yes yes yes yes yes" \
  "$(has 'Type: +DYN') $(has 'GNU_RELRO') $(has 'FLAGS.*BIND_NOW|FLAGS_1.*NOW') $(has '__stack_chk_fail') $(has '__[a-z]+_chk(@| )')"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1
check "dpkg -i" "0 install ok installed" "$? $(status_of)"
check "the program, the sample and the unit" "yes yes yes" \
  "$([ -x $app/brisvane ] && echo yes) $([ -f $app/jdbak.ini ] && echo yes) $([ -f $unit ] && echo yes)"
check "the sample jdbak.ini is the commented one" "" "$(cmp $app/jdbak.ini.sample $app/jdbak.ini)"
check "jdbak.ini is root's alone" "600 root" "$(stat -c '%a %U' $app/jdbak.ini)"
check "the unit is enabled" "$unit" "$(readlink $wants)"

# --- The unit ----------------------------------------------------------------
analyze=$(systemd-analyze verify "$unit" 2>&1)
check "systemd-analyze verify" "0 " "$? $analyze"
check "unit settings" "ExecStart=$app/brisvane LimitNOFILE=65536 Restart=on-failure Type=simple" \
  "$(grep -E '^(Type|Restart|LimitNOFILE|ExecStart)=' "$unit" | sort | tr "\n" " " | sed "s/ $//")"
exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for brisvane.service: \([0-9.]*\).*/\1/p')
check "systemd-analyze security: exposure 3.0 or less" "yes" \
  "$(awk -v e="$exposure" 'BEGIN { print (e != "" && e <= 3.0) ? "yes" : "no (" e ")" }')"

# --- A backup under the unit's sandbox ---------------------------------------
# What systemd would give the service, as far as a test without systemd can:
# root with only the unit's capabilities, no_new_privs, and its umask. A
# private folder of another user goes into a private target, twice, with a
# changed file in between, so that the first copy is kept as a version.
caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tr 'A-Z' 'a-z' | sed 's/cap_/+/g; s/ /,/g')
umask_of_unit=$(sed -n 's/^UMask=//p' "$unit")
# Only in a subshell of its own (a background job, a command substitution),
# which it replaces, so that its process id is the program's.
sandboxed() {
  umask "$umask_of_unit"
  exec setpriv --bounding-set "-all,$caps" --inh-caps -all --ambient-caps -all --no-new-privs "$@"
}
check "the sandbox: the unit's capabilities alone" \
  "$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tr 'A-Z ' 'a-z\n' | sort | tr '\n' ' ')" \
  "$( (sandboxed capsh --print) 2>/dev/null | sed -n 's/^Bounding set =//p' | tr ',' '\n' | sort | tr '\n' ' ' || echo 'no capsh')"
src="$work/source"
mkdir -p "$src/报告" "$work/target"
printf 'Quarterly figures\n' >"$src/报告/第一季度.txt"
printf 'Notes\n' >"$src/说明.txt"
# Copies are compared by size and a stamp of two seconds' grain: the change
# below must not fall into the same stamp.
touch -d '1 hour ago' "$src/报告/第一季度.txt"
chown -R nobody:nogroup "$src"
chmod -R go-rwx "$src"
chmod 0700 "$work/target"
write_ini() {
  cat >$app/jdbak.ini <<INI
; the admin's own settings
[bak_config]
now_bak=1
keep_days=7
[bak_dir]
dir1=$src
to_dir1=$work/target
INI
}
log="$app/Log/$(date +%Y-%-m-%-d).log"
# Runs the installed program sandboxed until its backup number $1 has
# written its summary line, then stops it; prints its exit code.
backup_sandboxed() {
  sandboxed $app/brisvane 2>>"$work/stderr" &
  pid=$!
  for _ in $(seq 150); do
    [ "$(grep -c '备份统计:' "$log" 2>/dev/null)" -ge "$1" ] && break
    sleep 0.1
  done
  kill "$pid"
  wait "$pid"
  echo $?
  pid=""
}
write_ini
check "the service ends with 0 on SIGTERM" 0 "$(backup_sandboxed 1)"
check "the backup completed without a failure" "1 1" \
  "$(grep -c '备份完成!' "$log") $(grep -c '备份统计:.*失败0个' "$log")"
check "the start line shows the version" 1 "$(grep -c -F "V$version tel" "$log")"
check "the copies equal their sources" "" "$(diff -r "$src" "$work/target/source" 2>&1)"
check "the copies keep their owner and private modes under the capability set" \
  "nobody 700 nobody 600" \
  "$(stat -c '%U %a' "$work/target/source/报告" "$work/target/source/说明.txt" | tr '\n' ' ' | sed 's/ $//')"
sleep 1  # the version folder is named by the second the backup started
printf 'Quarterly figures, revised\n' >"$src/报告/第一季度.txt"
write_ini
check "a second backup completed without a failure" "0 2 2" \
  "$(backup_sandboxed 2) $(grep -c '备份完成!' "$log") $(grep -c '备份统计:.*失败0个' "$log")"
check "the changed file is mirrored" "Quarterly figures, revised" \
  "$(cat "$work/target/source/报告/第一季度.txt")"
check "its first copy is kept as a version" "Quarterly figures" \
  "$(cat "$work/target/source.versions/"*/报告/第一季度.txt 2>&1)"
check "the sandboxed service wrote no warning or error to stderr" "" \
  "$(grep -v '^<6>' "$work/stderr")"
check "its log is closed to others (the unit's umask)" "---" "$(stat -c %A "$log" | cut -c8-10)"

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
