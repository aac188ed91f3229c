#!/usr/bin/env bash
# The Debian package on this machine, as root: built with CPack from the
# native build and checked by lintian, its program stripped and hardened,
# installed with dpkg, its links and manual pages in place, its unit verified
# and its exposure scored by systemd-analyze, a backup by the installed
# program under the unit's capability set and no_new_privs through the
# links, an upgrade, removal (settings and log kept) and purge (all gone),
# then an upgrade from the package that kept everything in /opt/brisvane.
# Skipped (77) without root or dpkg.
# Usage: deb_test.sh <native build folder> <product version> <package version>
set -uo pipefail
build=$1
version=$2
deb_version=$3
[ "$(id -u)" -eq 0 ] || { echo "deb_test: needs root (dpkg -i)"; exit 77; }
command -v dpkg >/dev/null || { echo "deb_test: no dpkg here"; exit 77; }
if dpkg-query -W -f='${Status}' brisvane 2>/dev/null | grep -q installed; then
  echo "deb_test: a brisvane package is installed already; not touching it"
  exit 77
fi

work=$(mktemp -d)
pid=""
made_opt=false
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  dpkg -P brisvane >/dev/null 2>&1
  $made_opt && rm -rf /opt/brisvane
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../../tests/checks.sh"
status_of() { dpkg-query -W -f='${Status}' brisvane 2>/dev/null; }
app=/usr/lib/brisvane
ini=/etc/brisvane/jdbak.ini
logs=/var/log/brisvane
state=/var/lib/brisvane/backup-state.ini
unit=/lib/systemd/system/brisvane.service
wants=/etc/systemd/system/multi-user.target.wants/brisvane.service

# --- Build and install ------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}
deb="$work/packages/brisvane_${deb_version}_amd64.deb"
check "the package is named after the version" "$deb" "$(ls "$work"/packages/*.deb)"
check "its version: the product's and the package's revision" "$version-" \
  "$(dpkg-deb -f "$deb" Version | sed 's/[0-9]*$//')"

# --- What packagers check ------------------------------------------------------
# Every tag, pedantic and experimental ones included; the package's own
# overrides say why each of theirs stays.
if command -v lintian >/dev/null; then
  lintian --allow-root --tag-display-limit 0 -I -E --pedantic --show-overrides "$deb" \
    >"$work/lintian.log" 2>&1
  check "lintian: no tag" "" "$(grep -E '^[EWIPXC]: ' "$work/lintian.log")"
  check "lintian looked at the package and read its overrides" "yes" \
    "$(grep -q '^O: brisvane: executable-in-usr-lib' "$work/lintian.log" && echo yes || cat "$work/lintian.log")"
else
  echo "deb_test: no lintian here; its checks are left out"
fi
dpkg-deb -x "$deb" "$work/unpacked"
doc="$work/unpacked/usr/share/doc/brisvane"
check "copyright file, README and the changelog with this version first" "Copyright yes yes" \
  "$(grep -o -m1 '^Copyright' "$doc/copyright") $([ -s "$doc/README.md" ] && echo yes) $(gzip -t "$doc/changelog.Debian.gz" && zcat "$doc/changelog.Debian.gz" | head -1 | grep -q "^brisvane ($deb_version) " && echo yes)"
elf="$work/unpacked/usr/lib/brisvane/brisvane"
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
check "the program, on the PATH, and the unit" "yes $app/brisvane yes" \
  "$([ -x $app/brisvane ] && echo yes) $(readlink -f "$(command -v brisvane)") $([ -f $unit ] && echo yes)"
check "jdbak.ini, Log and the run state beside the program lead to /etc and /var" \
  "$ini $logs $state" \
  "$(readlink $app/jdbak.ini) $(readlink $app/Log) $(readlink $logs/backup-state.ini)"
check "the sample jdbak.ini is the commented one" "" "$(cmp /usr/share/brisvane/jdbak.ini.sample $ini)"
check "jdbak.ini, the log and the run state are root's alone" \
  "600 root 755 root 700 root 700 root 600 root" \
  "$(stat -c '%a %U' $ini /etc/brisvane $logs /var/lib/brisvane $state | tr '\n' ' ' | sed 's/ $//')"
check "the unit is enabled" "$unit" "$(readlink $wants)"
# Unless the system leaves manual pages out of every package (dpkg's
# path-exclude, as slim images do).
if ! grep -qs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  check "man brisvane and man 5 jdbak.ini" "yes yes" \
    "$(MANWIDTH=80 man brisvane 2>&1 | grep -q 'folder backup service' && echo yes) $(MANWIDTH=80 man 5 jdbak.ini 2>&1 | grep -q 'keep_days=' && echo yes)"
fi
check "the manual pages are those of the package" \
  "/usr/share/man/man8/brisvane.8.gz /usr/share/man/man5/jdbak.ini.5.gz" \
  "$(dpkg -L brisvane | grep -E '/man[58]/' | sort -r | tr '\n' ' ' | sed 's/ $//')"

# --- The unit ----------------------------------------------------------------
analyze=$(systemd-analyze verify "$unit" 2>&1)
check "systemd-analyze verify" "0 " "$? $analyze"
check "unit settings" "ExecStart=/usr/sbin/brisvane LimitNOFILE=65536 Restart=on-failure Type=simple" \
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
  cat >$ini <<INI
; the admin's own settings
[bak_config]
now_bak=1
keep_days=7
[bak_dir]
dir1=$src
to_dir1=$work/target
INI
}
log="$logs/$(date +%Y-%-m-%-d).log"
# The service has recorded its backup: lastdate is in jdbak.ini and the mark
# of a backup under way is gone, a tick after the jobs' last lines.
recorded() {
  grep -q '^lastdate=' "$1" && ! grep -qs '^unfinished=' "$2"
}
# Runs the installed program (or $2) sandboxed until its backup number $1
# has written its summary line and been recorded, then stops it; prints its
# exit code.
backup_sandboxed() {
  local program=${2:-/usr/sbin/brisvane} log_of=${3:-$log} ini_of=${4:-$ini} state_of=${5:-$state}
  sandboxed "$program" 2>>"$work/stderr" &
  pid=$!
  for _ in $(seq 150); do
    [ "$(grep -c '备份统计:' "$log_of" 2>/dev/null)" -ge "$1" ] && recorded "$ini_of" "$state_of" && break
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
check "the administrator's links are trusted: no refusal" "0" "$(grep -c '拒绝' "$log")"
check "lastdate went through the link into /etc, which stays a link" "yes link" \
  "$(grep -q "^lastdate=$(date +%Y-%-m-%-d)\$" $ini && echo yes) $([ -L $app/jdbak.ini ] && echo link)"
check "the run state went through its link into /var/lib" "yes link" \
  "$(grep -q '^\[backup\]' $state && echo yes) $([ -L $logs/backup-state.ini ] && echo link)"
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

# --- README's quick start, as written -----------------------------------------
# Its commands run against the installed package with the service running,
# its example folders moved into the test's own.
qs="$work/quickstart"
mkdir -p "$qs/Documents"
printf 'minutes\n' >"$qs/Documents/notes.txt"
quick_start=$(sed -n '/^## Quick start/,/^## /p' "$(dirname "$0")/../../README.md" |
  sed -n 's/^    //p' | sed "s|/home/alice/Documents|$qs/Documents|g; s|/srv/backup|$qs/backup|g")
sandboxed /usr/sbin/brisvane 2>>"$work/stderr" &
pid=$!
quick_out=$(bash -e -c "$quick_start" 2>&1)
quick_rc=$?
kill "$pid"
wait "$pid"
pid=""
check "README's quick start runs as written" "0" "$quick_rc"
check "README's quick start: the pair checked, the backup clean, its copy listed" "yes yes notes.txt" \
  "$(grep -q "$qs/Documents" <<<"$quick_out" && echo yes) $(grep -qi 'clean\|正常' <<<"$quick_out" && echo yes) $(tail -1 <<<"$quick_out")"
[ "$quick_rc" -eq 0 ] || echo "$quick_out" | head -20

# --- Upgrade, remove, purge --------------------------------------------------
# The administrator's own edit, which no upgrade may undo.
printf '; kept by the admin\n' >>$ini
cp $ini "$work/jdbak.ini.before"
cp -a $logs "$work/Log.before"
cp $state "$work/state.before"
(cd "$build" && cpack -G DEB -B "$work/newer" -D CPACK_PACKAGE_VERSION="$version.1" >>"$work/cpack.log" 2>&1)
dpkg -i "$work/newer/brisvane_${version}.1-"*_amd64.deb >>"$work/dpkg.log" 2>&1
check "an upgrade" "0 $version.1-" "$? $(dpkg-query -W -f='${Version}' brisvane | sed 's/[0-9]*$//')"
check "an upgrade keeps jdbak.ini, the administrator's edit with it" "" \
  "$(cmp "$work/jdbak.ini.before" $ini 2>&1)"
check "an upgrade keeps the log and the run state" "" \
  "$(diff -r --no-dereference "$work/Log.before" $logs 2>&1; cmp "$work/state.before" $state 2>&1)"
check "the unit is still enabled" "$unit" "$(readlink $wants)"

dpkg -r brisvane >>"$work/dpkg.log" 2>&1
check "dpkg -r" "0 deinstall ok config-files" "$? $(status_of)"
check "the program, its folder, its link and the unit are gone" "no no no no" \
  "$(for f in $app/brisvane $app /usr/sbin/brisvane $unit; do [ -e $f ] || [ -L $f ] && echo yes || echo no; done | tr '\n' ' ' | sed 's/ $//')"
check "jdbak.ini is kept byte for byte" "" "$(cmp "$work/jdbak.ini.before" $ini 2>&1)"
check "the log and the run state are kept byte for byte" "" \
  "$(diff -r --no-dereference "$work/Log.before" $logs 2>&1; cmp "$work/state.before" $state 2>&1)"

dpkg -P brisvane >>"$work/dpkg.log" 2>&1
check "dpkg -P" "0 " "$? $(status_of)"
check "jdbak.ini, the log and the run state are gone" "no no no" \
  "$(for f in /etc/brisvane $logs /var/lib/brisvane; do [ -e $f ] && echo yes || echo no; done | tr '\n' ' ' | sed 's/ $//')"
check "the unit is no longer enabled" "no" "$([ -e $wants ] || [ -L $wants ] && echo yes || echo no)"

# --- An upgrade from the package that kept everything in /opt/brisvane -------
# That package as it was: its layout and maintainer scripts around today's
# program, which behaves alike, versioned without a Debian revision.
old=/opt/brisvane
root="$work/opt-package"
mkdir -p "$root/DEBIAN" "$root$old" "$root/lib/systemd/system"
install -m 0755 "$build/bin/brisvane" "$root$old/brisvane"
install -m 0644 "$build/packaging/jdbak.ini.sample" "$root$old/jdbak.ini.sample"
sed "s|^ExecStart=.*|ExecStart=$old/brisvane|; s|^WorkingDirectory=.*|WorkingDirectory=$old|; /Directory/d" \
  "$(dirname "$0")/../debian/brisvane.service" >"$root/lib/systemd/system/brisvane.service"
install -m 0755 "$(dirname "$0")"/opt-package/{postinst,prerm,postrm} "$root/DEBIAN/"
cat >"$root/DEBIAN/control" <<CONTROL
Package: brisvane
Version: $version
Architecture: amd64
Maintainer: Brisvane developers <brisvane@nobrel.example>
Description: folder backup service
 The package as it was when it kept everything in $old.
CONTROL
dpkg-deb --root-owner-group -b "$root" "$work/opt.deb" >>"$work/dpkg.log" 2>&1
made_opt=true
dpkg -i "$work/opt.deb" >>"$work/dpkg.log" 2>&1
check "the /opt package" "0 $version" "$? $(dpkg-query -W -f='${Version}' brisvane)"
# A backup there, recorded, and an administrator's line in its jdbak.ini.
rm -rf "$work/target"/*
write_ini() {
  cat >$old/jdbak.ini <<INI
; the admin's own settings, from before the move
[bak_config]
now_bak=1
[bak_dir]
dir1=$src
to_dir1=$work/target
INI
}
write_ini
old_log="$old/Log/$(date +%Y-%-m-%-d).log"
check "a backup by the /opt package" "0 1" \
  "$(backup_sandboxed 1 $old/brisvane "$old_log" $old/jdbak.ini $old/Log/backup-state.ini) $(grep -c '备份完成!' "$old_log")"
cp $old/jdbak.ini "$work/jdbak.ini.before"
rm -rf "$work/Log.before"
cp -a $old/Log "$work/Log.before"
dpkg -i "$deb" >>"$work/dpkg.log" 2>&1
check "the upgrade from /opt" "0 $deb_version" "$? $(dpkg-query -W -f='${Version}' brisvane)"
check "jdbak.ini moved to /etc byte for byte, its lastdate with it" "yes" \
  "$(cmp "$work/jdbak.ini.before" $ini && grep -q "^lastdate=$(date +%Y-%-m-%-d)\$" $ini && echo yes)"
check "the log moved to /var/log byte for byte, the run state to /var/lib" "" \
  "$(diff -r "$work/Log.before" $logs 2>&1; cmp "$work/Log.before/backup-state.ini" $state 2>&1)"
check "nothing is left in /opt" "no" "$([ -e $old ] && echo yes || echo no)"
check "the moved jdbak.ini is root's alone" "600 root" "$(stat -c '%a %U' $ini)"
# The service runs from the new layout: it neither repeats the backup made
# before the move nor misses the next one asked for.
sed -i '/^\[bak_config\]/a now_bak=1' $ini
check "the next backup runs from the new layout, the one before the move not again" \
  "0 2 0 0" \
  "$(backup_sandboxed 2) $(grep -c '备份完成!' "$log") $(grep -c '未完成,重新备份' "$log") $(grep -c '拒绝' "$log")"

[ "$failures" -eq 0 ] || { echo "--- dpkg:"; cat "$work/dpkg.log"; }
checks_done
