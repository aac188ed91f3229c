#!/usr/bin/env bash
# End to end on Linux: the service, running as an ordinary user (nobody), backs
# up and writes lastdate into a jdbak.ini that belongs to root and the group
# nogroup (mode 0660, so nobody may write it through its group), carries an
# access list entry for another user and has a second hard link. Afterwards
# the file has the same owner, group, rights, access list and links, and the
# other name shows the new lastdate too. Needs root to set this up (exit 77
# otherwise) and getfacl/setfacl.
set -euo pipefail
program=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 77; }
command -v setfacl >/dev/null || { echo "SKIP: no setfacl (package acl)"; exit 77; }
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

chmod 755 "$work"
mkdir -p "$work/prog" "$work/photos" "$work/target"
cp "$program" "$work/prog/brisvane"
printf 'jpeg' >"$work/photos/p1.jpg"
ini=$work/prog/jdbak.ini
printf '[bak_config]\nlastdate=2004-1-1\nnow_bak=1\n[bak_dir]\ndir1=%s\nto_dir1=%s\n' \
  "$work/photos" "$work/target" >"$ini"
chown -R nobody "$work/prog" "$work/target"
chown root:nogroup "$ini"
chmod 0660 "$ini"
setfacl -m u:daemon:r "$ini" || { echo "SKIP: no access lists on this file system"; exit 77; }
ln "$ini" "$work/prog/jdbak.link"
identity() { stat -c '%u:%g %a links=%h' "$ini"; getfacl --omit-header --numeric --absolute-names "$ini"; }
before=$(identity)

setpriv --reuid=nobody --regid=nogroup --clear-groups "$work/prog/brisvane" 2>"$work/stderr" &
pid=$!
today=$(date +%Y-%-m-%-d)
for _ in $(seq 50); do
  grep -qx "lastdate=$today" "$ini" && break
  sleep 0.1
done
sleep 0.5
kill -TERM "$pid"
wait "$pid" || true
pid=""

grep -qx "lastdate=$today" "$ini" || fail "lastdate is not today: $(cat "$ini"; cat "$work/stderr")"
! grep -q now_bak "$ini" || fail "now_bak still there"
cmp -s "$work/photos/p1.jpg" "$work/target/photos/p1.jpg" || fail "photos not mirrored"
after=$(identity)
[ "$after" = "$before" ] || fail "the file changed: before
$before
after
$after"
cmp -s "$ini" "$work/prog/jdbak.link" || fail "the second name lost the change"
[ -z "$(ls "$work/prog" | grep -v -e '^brisvane$' -e '^jdbak' -e '^Log$')" ] ||
  fail "left behind: $(ls "$work/prog")"
echo "PASS"
