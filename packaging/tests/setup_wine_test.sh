#!/usr/bin/env bash
# The Windows setup program under Wine, from end to end in one prefix:
#  0. every program, and both setup programs, carry the version of the build
#     in their version blocks;
#  1. a silent install into C:\Program Files\Brisvane registers the service
#     with the quoted path, leaves it running, puts the sample jdbak.ini, and
#     the settings window's shortcut in the Start menu;
#  2. a backup asked for with now_bak completes;
#  3. an upgrade while update.exe is held open fails with exit code 2 and
#     leaves the old programs, byte for byte, and the old service running;
#  4. an upgrade into another folder (/D=, with a blank) points the service
#     at the new program and leaves it running, carries jdbak.ini and Log
#     over, leaves the old folder as an uninstall does, and gives the new
#     folder rights that let users read but not write;
#  5. the same setup again, in place, replaces the programs and keeps
#     jdbak.ini and Log;
#  6. a silent uninstall leaves no service, no programs and no shortcut, and
#     keeps jdbak.ini and Log;
#  7. started without /S, the setup shows its first page in Chinese on a
#     Chinese system and in English on an English one (with a display only;
#     pictures setup-zh_CN.png and setup-en_US.png in $BV_SCREENSHOT_DIR, or
#     the folder the test started in).
# The event sources ZelmDataBackup and Brisvane.exe are registered with the
# installed program as their message file, which gives every event ID its
# text; they follow an upgrade and go with the uninstall.
# Usage: setup_wine_test.sh <setup.exe> <its version> <setup.exe of another
#        version> <that version> <svcctl.exe> <scripts folder>
#        <setup_probe.exe> <Brisvane.exe> <update.exe> <settings.exe>
set -uo pipefail
setup=$1
version=$2
upgrade_setup=$3
upgrade_version=$4
svcctl_exe=$5
scripts=$6
probe_exe=$7
brisvane_exe=$8
update_exe=$9
settings_exe=${10}
. "$scripts/wine-common.sh"
. "$scripts/../tests/checks.sh"
shot_dir=${BV_SCREENSHOT_DIR:-$PWD}
"$scripts/wine-prefix.sh" || exit 1

prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
saved=$(mktemp -d)
sleeper=""
holder=""
cleanup() {
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  bv_drop_prefix "$prefix"
  rm -rf "$saved"
}
trap cleanup EXIT
tools="$prefix/drive_c/bvtest"
bv_as_wine_user mkdir -p "$tools"
bv_copy_for_wine_user "$setup" "$upgrade_setup" "$svcctl_exe" "$probe_exe" "$brisvane_exe" \
  "$update_exe" "$settings_exe" "$tools/"
# Away from any folder that holds a program named like a Wine tool.
cd "$prefix/drive_c" || exit 1

wine_run() { bv_as_wine_user timeout 120 wine "$@" 2>&1 | tr -d '\r'; }
svcctl() { wine_run 'C:\bvtest\svcctl.exe' "$@"; }
probe() { wine_run 'C:\bvtest\setup_probe.exe' "$@"; }
# The version block of a file, on one line.
version_block() { probe version "$1" | tr '\n' '|'; }
block_of() {  # block_of <version> <description>
  local four=$1
  while [ "$(tr -cd . <<<"$four" | wc -c)" -lt 3 ]; do four=$four.0; done
  echo "fixed file $four|fixed product $four|ProductName=Brisvane|ProductVersion=$1|FileVersion=$1|FileDescription=$2|CompanyName=Nobrel|LegalCopyright=Copyright (C) 2026 Nobrel|"
}
state_of() { sed -n 's/^status \(state=[0-9]*\).*/\1/p'; }
path_of() { svcctl qc ZelmDataBackup | grep '^path='; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisvane'
registered() {  # registered <value name>: the value in Add/Remove Programs' key
  wine_run reg query "$uninstall_key" /v "$1" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application'
# event_source_value <source> <value name>
event_source_value() {
  wine_run reg query "$event_source\\$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# The events' texts as Event Viewer shows them, from the program's message
# table, "<id> <text>" one a line; the insertion string stays "%1".
event_ids="1001 1002 1003 2001 2002 2003 2004 2005 2006 3001 3002"
expected_event_texts="1001 备份服务已启动。 %1
1002 备份服务已停止。 %1
1003 备份服务出错: %1
2001 开始备份目录。 %1
2002 目录备份完成,没有失败。 %1
2003 目录备份完成,有文件或目录备份失败。 %1
2004 文件或目录备份失败。 %1
2005 目录对未能备份。 %1
2006 错过了计划备份。 %1
3001 拒绝按jdbak.ini备份,不执行任何备份。 %1
3002 jdbak.ini或运行状态有问题。 %1"
event_texts() {  # event_texts <program>
  # shellcheck disable=SC2086
  probe message "$1" $event_ids | sed 's/ *$//'
}
files_in() { (cd "$1" && LC_ALL=C ls -A | tr '\n' ' ' | sed 's/ $//'); }
shortcuts="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brisvane"
# The full path of the program a shortcut starts, as the link holds it (in
# the ANSI code page or in UTF-16).
shortcut_target() {
  { strings -a "$1"; strings -a -el "$1"; } 2>/dev/null | grep -i -m1 '^[A-Z]:\\.*\\settings\.exe$'
}
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
# Every file of folder $1 (a copy made earlier) is a prefix of the same file
# in folder $2: kept byte for byte, with lines added after.
log_kept() {
  local f result=kept
  for f in "$1"/*; do
    cmp -s -n "$(stat -c %s "$f")" "$f" "$2/$(basename "$f")" || result="changed: $(basename "$f")"
  done
  echo "$result"
}
# NSIS' uninstaller runs a copy of itself from the temporary folder and
# returns at once; it is done when its own file is gone.
# What svcctl says of the service once it has answered that there is none, or
# its last answer after ten seconds: the uninstaller's last steps run in a copy
# of itself that Wine may still be ending, and a query meanwhile can come back
# empty.
status_once_gone() {
  local out=""
  for _ in $(seq 50); do
    out=$(svcctl status ZelmDataBackup)
    [ "$out" = "svcctl: OpenServiceA failed: 1060" ] && break
    sleep 0.2
  done
  echo "$out"
}
wait_gone() {
  for _ in $(seq 300); do
    [ -e "$1" ] || return 0
    sleep 0.1
  done
  return 1
}

# Wine ends a prefix's services once its last ordinary program has exited.
bv_as_wine_user wine 'C:\bvtest\svcctl.exe' sleep &
sleeper=$!
sleep 2

# --- 0. Version blocks ---------------------------------------------------------
check "version block of Brisvane.exe" "$(block_of "$version" "Brisvane folder backup service")" \
  "$(version_block 'C:\bvtest\Brisvane.exe')"
check "version block of update.exe" "$(block_of "$version" "Brisvane upgrade utility")" \
  "$(version_block 'C:\bvtest\update.exe')"
check "version block of settings.exe" "$(block_of "$version" "Brisvane settings")" \
  "$(version_block 'C:\bvtest\settings.exe')"
check "version block of the setup program" "$(block_of "$version" "Brisvane $version setup")" \
  "$(version_block "C:\\bvtest\\$(basename "$setup")")"
check "version block of the other version's setup program" \
  "$(block_of "$upgrade_version" "Brisvane $upgrade_version setup")" \
  "$(version_block "C:\\bvtest\\$(basename "$upgrade_setup")")"

# --- 1. Silent install ---------------------------------------------------------
app="$prefix/drive_c/Program Files/Brisvane"
wine_run "C:\\bvtest\\$(basename "$setup")" /S >/dev/null
check "install: exit code" 0 "$?"
check "install: registered with the quoted path" 'path="C:\Program Files\Brisvane\Brisvane.exe"' "$(path_of)"
check "install: automatic start" "start=2" "$(svcctl qc ZelmDataBackup | grep '^start=')"
check "install: running" "state=4" "$(svcctl status ZelmDataBackup | state_of)"
check "install: the files" "Brisvane.exe Log jdbak.ini settings.exe uninstall.exe update.exe" \
  "$(files_in "$app")"
# Named as the settings window's title, in the system's language.
check "install: the settings window in the Start menu" \
  'C:\Program Files\Brisvane\settings.exe' "$(shortcut_target "$shortcuts/Brisvane 备份设置.lnk")"
check "install: the sample jdbak.ini ends its lines in CR LF" "yes" \
  "$(grep -q '^; Brisvane settings.*'$'\r''$' "$app/jdbak.ini" && echo yes)"
check "install: event sources point at the program" \
  'C:\Program Files\Brisvane\Brisvane.exe C:\Program Files\Brisvane\Brisvane.exe C:\Program Files\Brisvane\Brisvane.exe 3 0x7' \
  "$(event_source_value ZelmDataBackup EventMessageFile) $(event_source_value Brisvane.exe EventMessageFile) $(event_source_value ZelmDataBackup CategoryMessageFile) $(event_source_value ZelmDataBackup CategoryCount | sed 's/^0x//') $(event_source_value ZelmDataBackup TypesSupported)"
check "install: each event ID has its text" "$expected_event_texts" \
  "$(event_texts "$(event_source_value ZelmDataBackup EventMessageFile)")"
check "install: Add/Remove Programs" "Brisvane $version \"C:\\Program Files\\Brisvane\\uninstall.exe\" /S" \
  "$(registered DisplayName) $(registered DisplayVersion) $(registered QuietUninstallString)"

# --- 2. A backup on request ----------------------------------------------------
data="$prefix/drive_c/data"
bv_as_wine_user mkdir -p "$data/文档/子目录" "$data/backup"
printf 'report' | bv_as_wine_user tee "$data/文档/报告.txt" >/dev/null
printf 'deep' | bv_as_wine_user tee "$data/文档/子目录/deep.txt" >/dev/null
# The scheduled minute is half a day away, so only the request backs up.
{
  printf '; the user'"'"'s own settings\r\n[bak_config]\r\nnow_bak=1\r\ntime=%s\r\n' \
    "$(date -d '+12 hours' +%H:%M:00)"
  printf '[bak_dir]\r\n'
  gbk 'dir1=C:\data\文档'
  printf '\r\nto_dir1=C:\\data\\backup\r\n'
} | bv_as_wine_user tee "$app/jdbak.ini" >/dev/null
log="$app/Log/$(date +%Y-%-m-%-d).log"
# The backup is over for this test once the service has recorded it: the
# jobs' last lines come a tick before lastdate and the run state are written,
# and the steps below compare jdbak.ini and Log byte for byte.
recorded() {
  grep -q -F "$(gbk '备份完成!')" "$log" 2>/dev/null &&
    grep -aq '^lastdate=' "$app/jdbak.ini" &&
    ! grep -aqs '^unfinished=' "$app/Log/backup-state.ini"
}
for _ in $(seq 150); do
  recorded && break
  sleep 0.2
done
check "backup: recorded" "yes" "$(recorded && echo yes)"
check "backup: the copies" "report deep" \
  "$(cat "$data/backup/文档/报告.txt") $(cat "$data/backup/文档/子目录/deep.txt")"
check "backup: now_bak is gone" "" "$(grep now_bak "$app/jdbak.ini")"

# --- 3. An upgrade while a program is open --------------------------------------
cp -a "$app/jdbak.ini" "$app/Log" "$saved/"
start_lines() {  # start_lines <version> <log file>: how many runs of it wrote
  iconv -f GBK -t UTF-8 "$2" | grep -c -F "Nobrel单机版 V$1 tel 5550199. 服务启动!"
}
starts_before=$(start_lines "$version" "$log")
bv_as_wine_user timeout 120 wine 'C:\bvtest\setup_probe.exe' hold \
  'C:\Program Files\Brisvane\update.exe' 'C:\bvtest\release' >"$saved/hold.out" 2>&1 &
holder=$!
for _ in $(seq 100); do
  grep -q held "$saved/hold.out" && break
  sleep 0.1
done
wine_run "C:\\bvtest\\$(basename "$upgrade_setup")" /S >/dev/null
check "in use: exit code" 2 "$?"
bv_as_wine_user touch "$tools/release"
wait "$holder" 2>/dev/null
holder=""
check "in use: the old programs, byte for byte" "" \
  "$(cmp "$brisvane_exe" "$app/Brisvane.exe" 2>&1; cmp "$update_exe" "$app/update.exe" 2>&1
    cmp "$settings_exe" "$app/settings.exe" 2>&1)"
check "in use: same registration" 'path="C:\Program Files\Brisvane\Brisvane.exe"' "$(path_of)"
check "in use: the old program runs again" "state=4 $((starts_before + 1))" \
  "$(svcctl status ZelmDataBackup | state_of) $(start_lines "$version" "$log")"
check "in use: Add/Remove Programs still shows the old version" "$version" \
  "$(registered DisplayVersion)"
check "in use: jdbak.ini untouched" "" "$(cmp "$saved/jdbak.ini" "$app/jdbak.ini" 2>&1)"

# --- 4. Upgrade into another folder ------------------------------------------------
# NSIS takes /D= last and unquoted, blanks included. Wine would quote an
# argument with a blank, so the command line goes through cmd as typed.
rm -rf "${saved:?}"/*
cp -a "$app/jdbak.ini" "$app/Log" "$saved/"
# Wine's traces show the rights the setup asks for (see below).
WINEDEBUG=trace+security,trace+advapi bv_as_wine_user timeout 120 wine cmd /c \
  "C:\\bvtest\\$(basename "$upgrade_setup") /S /D=C:\\Backup Tools\\Brisvane" >/dev/null 2>"$saved/trace"
check "upgrade: exit code" 0 "$?"
moved="$prefix/drive_c/Backup Tools/Brisvane"
check "upgrade: the service points at the new program" \
  'path="C:\Backup Tools\Brisvane\Brisvane.exe"' "$(path_of)"
check "upgrade: running" "state=4" "$(svcctl status ZelmDataBackup | state_of)"
check "upgrade: the event sources follow the program" \
  'C:\Backup Tools\Brisvane\Brisvane.exe' "$(event_source_value ZelmDataBackup EventMessageFile)"
check "upgrade: the files" "Brisvane.exe Log jdbak.ini settings.exe uninstall.exe update.exe" \
  "$(files_in "$moved")"
check "upgrade: jdbak.ini carried over byte for byte" "" "$(cmp "$saved/jdbak.ini" "$moved/jdbak.ini" 2>&1)"
check "upgrade: Log carried over" "kept" "$(log_kept "$saved/Log" "$moved/Log")"
check "upgrade: the new program started, in the new folder" 1 \
  "$(start_lines "$upgrade_version" "$moved/Log/$(basename "$log")")"
check "upgrade: the shortcut starts the new folder's settings window" \
  'C:\Backup Tools\Brisvane\settings.exe' "$(shortcut_target "$shortcuts/Brisvane 备份设置.lnk")"
check "upgrade: the old folder keeps jdbak.ini and Log alone" "Log jdbak.ini" "$(files_in "$app")"
check "upgrade: the old folder's jdbak.ini untouched" "" "$(cmp "$saved/jdbak.ini" "$app/jdbak.ini" 2>&1)"
check "upgrade: Add/Remove Programs shows the new version and folder" \
  "$upgrade_version C:\\Backup Tools\\Brisvane" "$(registered DisplayVersion) $(registered InstallLocation)"
check "upgrade: the installed program's version block" \
  "$(block_of "$upgrade_version" "Brisvane folder backup service")" \
  "$(version_block 'C:\Backup Tools\Brisvane\Brisvane.exe')"
# Outside Program Files the setup sets the folder's rights. Wine 8 accepts
# them and stores nothing (no extended attribute, no change of mode; its
# icacls does nothing either), so the test checks the request Wine traces:
# owner Administrators, no inheritance, full control for Administrators and
# SYSTEM, read and execute for Users, for the folder and what it will hold.
# What Wine reports must still give Users, Authenticated Users and Everyone
# no write access.
check "upgrade: the setup asks for the new folder's rights" \
  'L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)" L"C:\\Backup Tools\\Brisvane" 1 -2147483643' \
  "$(sed -n 's/.*trace:security:ConvertStringSecurityDescriptorToSecurityDescriptorW \(L"[^"]*"\).*/\1/p' "$saved/trace" | head -1) $(sed -n 's/.*trace:advapi:SetNamedSecurityInfoW \(L".*" [0-9]* -*[0-9]*\) .*/\1/p' "$saved/trace" | head -1 | cut -d' ' -f1-5)"
check "upgrade: no write access for Users, Authenticated Users or Everyone" "" \
  "$(probe rights 'C:\Backup Tools\Brisvane' | grep -o '(A;[^)]*;;;\(BU\|AU\|WD\))' | grep -v -E '^\(A;[A-Z]*;(0x1200a9|FR|FX|FRFX|GR|GX|GRGX);')"

# --- 5. The same setup again, in place ---------------------------------------------
# Where the service runs already: stop, wait for its process, replace, start.
rm -rf "${saved:?}"/*
cp -a "$moved/jdbak.ini" "$moved/Log" "$saved/"
moved_log="$moved/Log/$(basename "$log")"
starts_before=$(start_lines "$upgrade_version" "$moved_log")
wine_run "C:\\bvtest\\$(basename "$upgrade_setup")" /S >/dev/null
check "in place: exit code" 0 "$?"
check "in place: same registration" 'path="C:\Backup Tools\Brisvane\Brisvane.exe"' "$(path_of)"
check "in place: running, started once more" "state=4 $((starts_before + 1))" \
  "$(svcctl status ZelmDataBackup | state_of) $(start_lines "$upgrade_version" "$moved_log")"
check "in place: jdbak.ini kept byte for byte" "" "$(cmp "$saved/jdbak.ini" "$moved/jdbak.ini" 2>&1)"
check "in place: Log kept" "kept" "$(log_kept "$saved/Log" "$moved/Log")"
check "in place: the files" "Brisvane.exe Log jdbak.ini settings.exe uninstall.exe update.exe" \
  "$(files_in "$moved")"

# --- 6. Silent uninstall -------------------------------------------------------
rm -rf "${saved:?}"/*
cp -a "$moved/jdbak.ini" "$moved/Log" "$saved/"
wine_run 'C:\Backup Tools\Brisvane\uninstall.exe' /S >/dev/null
wait_gone "$moved/uninstall.exe"
check "uninstall: no service" "svcctl: OpenServiceA failed: 1060" "$(status_once_gone)"
check "uninstall: no programs, jdbak.ini and Log kept" "Log jdbak.ini" "$(files_in "$moved")"
check "uninstall: jdbak.ini kept byte for byte" "" "$(cmp "$saved/jdbak.ini" "$moved/jdbak.ini" 2>&1)"
check "uninstall: Log kept" "kept" "$(log_kept "$saved/Log" "$moved/Log")"
check "uninstall: gone from Add/Remove Programs" "" "$(registered DisplayName)"
check "uninstall: no shortcut" "gone" "$([ -e "$shortcuts" ] || echo gone)"
check "uninstall: no event sources" "" \
  "$(event_source_value ZelmDataBackup EventMessageFile)$(event_source_value Brisvane.exe EventMessageFile)"

# --- 7. The system's language -------------------------------------------------------
# The setup's window in each language until its picture holds still, then
# ended: nothing is typed at it, since other tests' windows may share the
# display and take the keys.
setup_window() {  # setup_window <title>: the window's id once it is shown
  for _ in $(seq 150); do
    xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -1 | grep . && return
    sleep 0.1
  done
}
# On a display of its own: the suite's shared display carries other tests'
# windows, whose clicks and keys a setup window coming to the front would
# take.
own_display() {
  unset DISPLAY
  command -v Xvfb >/dev/null || return 1
  local file
  file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$file" ] && break
    sleep 0.1
  done
  [ -s "$file" ] && DISPLAY=:$(head -1 "$file") && export DISPLAY
  rm -f "$file"
  [ -n "${DISPLAY:-}" ]
}
xvfb=""
if own_display; then
  for system in "zh_CN 安装" "en_US Setup"; do
    locale=${system% *}
    title="Brisvane $version ${system#* }"
    LANG=$locale.UTF-8 LC_ALL=$locale.UTF-8 bv_as_wine_user wine "C:\\bvtest\\$(basename "$setup")" \
      >/dev/null 2>&1 &
    shown=$!
    window=$(setup_window "$title")
    check "language: $locale shows \"$title\"" "yes" "$([ -n "$window" ] && echo yes)"
    if [ -n "$window" ]; then
      picture="$shot_dir/setup-$locale.png"
      for _ in $(seq 20); do
        import -window "$window" -frame "$saved/shot.png" 2>/dev/null
        cmp -s "$saved/shot.png" "$picture" && break
        cp "$saved/shot.png" "$picture"
        sleep 0.2
      done
    fi
    wine_run taskkill /f /im "$(basename "$setup")" >/dev/null
    wait "$shown" 2>/dev/null
  done
else
  echo "setup_wine: no display; the setup's languages are not shown"
fi
[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null

checks_done
