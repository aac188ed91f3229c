#!/usr/bin/env bash
# Checks slowfs against its backing folder: every operation the mirror and
# the peers use reaches the backing folder unchanged, its waits are real, and
# parallel requests are served in parallel while data shares one rate.
#   bench/slowfs/check.sh [PROGRAM, default: built by build.sh]
# Needs root (chown, allow_other). Prints one line per check; exits 1 when
# any fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-}
if [ -z "$program" ]; then
  "$here/build.sh"
  program=$here/../../build/slowfs/slowfs
fi
. "$here/slowfs.sh"
[ "$(id -u)" -eq 0 ] || { echo "slowfs check: run as root" >&2; exit 1; }

work=$(mktemp -d /var/tmp/slowfs-check.XXXXXX)
chmod 755 "$work"
mnt=$work/mnt
back=$work/back
cleanup() { slowfs_unmount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
failed=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi
}
# What a tree holds, for comparing two of them: names, kinds, sizes, rights,
# owners, times, link counts and link texts, then access lists and contents.
describe() {
  (cd "$1" && find . -printf '%p %y %s %m %U %G %T@ %n %l\n' | sort &&
    getfacl -RPp --absolute-names . 2>/dev/null | sed 's/^# file: .*//' &&
    find . -type f -exec md5sum {} + | sort)
}

# --- every operation passes through ----------------------------------------
# Attributes are not cached here: a hard link's other name would show its
# attributes of up to a second before, as on a share.
slowfs_mount "$program" "$back" "$mnt" -o attr_timeout=0,entry_timeout=0
cd "$mnt"
mkdir -p a/b
printf 'one' >a/one
head -c 300000 /dev/urandom >a/b/big
python3 -c "import os; f=os.open('a/b/big', os.O_RDWR); os.fsync(f); os.fdatasync(f); os.close(f)"
printf 'temp' >a/.tmp && mv a/.tmp a/placed
mv a/placed a/replaced
ln -s ../a/one a/b/link
ln a/one a/hard
chmod 640 a/one
chown 65534:65534 a/b/big
chown -h 65534:65534 a/b/link
touch -m -d @1600000000 a/one
touch -h -m -d @1500000000 a/b/link
setfacl -m u:65534:rw a/one
setfacl -d -m u:65534:rx a/b
python3 -c "import os; os.setxattr('a/one', 'user.k', b'v'); os.setxattr('a/replaced', 'user.gone', b'x'); os.removexattr('a/replaced', 'user.gone')"
truncate -s 10 a/replaced
fallocate -l 8192 a/alloc 2>/dev/null || true
mkdir gone && rmdir gone
printf x >doomed && rm doomed
cd /
check "statfs answers" test "$(stat -f -c %b "$mnt")" = "$(stat -f -c %b "$back")"
same_tree() { diff <(describe "$mnt") <(describe "$back") >&2; }
check "a tree written through it is the backing folder's" same_tree
check "extended attributes pass through" \
  test "$(getfattr -n user.k --only-values "$mnt/a/one" 2>/dev/null ||
    python3 -c "import os,sys; sys.stdout.write(os.getxattr('$mnt/a/one', 'user.k').decode())")" = v
check "listxattr and removexattr pass through" \
  python3 -c "import os,sys; sys.exit(os.listxattr('$mnt/a/replaced') != [] or 'user.k' not in os.listxattr('$back/a/one'))"
check "renames that must not replace refuse to" \
  python3 -c "
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
r = libc.renameat2(-100, b'$mnt/a/hard', -100, b'$mnt/a/replaced', 1)
sys.exit(r == 0 or ctypes.get_errno() != 17)"
chmod 1777 "$mnt"
check "a new file belongs to who made it" bash -c "
  su -s /bin/sh nobody -c 'mkdir $mnt/pub && : >$mnt/pub/f' && test \$(stat -c %u:%g $back/pub/f) = 65534:65534"
chmod 755 "$mnt"
check "another user is refused what the rights refuse" bash -c "
  ! su -s /bin/sh nobody -c 'cat $mnt/a/one' 2>/dev/null"
slowfs_unmount "$mnt"
rm -rf "$back"

# --- waits are real and parallel, data shares one rate ----------------------
slowfs_mount "$program" "$back" "$mnt" --lookup-us 50000 --create-us 50000 --mbps 20 -o attr_timeout=0,entry_timeout=0
mkdir "$back/p"
for n in 0 1 2 3 4 5 6 7; do : >"$back/p/f$n"; done
seconds() { python3 -c "
import subprocess, sys, time
t = time.monotonic(); subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); print(time.monotonic() - t)" "$@"; }
one=$(seconds stat -c %s "$mnt/p/f0")
par=$(seconds bash -c "for n in 0 1 2 3 4 5 6 7; do stat -c %s $mnt/p/f\$n >/dev/null & done; wait")
rate=$(seconds bash -c "head -c 2000000 /dev/zero >$mnt/p/d1 & head -c 2000000 /dev/zero >$mnt/p/d2 & wait")
echo "      one stat: $one s; eight stats side by side: $par s; 4 MB in two writers at 20 MB/s: $rate s"
check "a look-up waits (one stat ≥ 0.1 s: the folder and the file)" \
  python3 -c "import sys; sys.exit(not $one >= 0.1)"
check "parallel look-ups overlap (eight take < 3 × one)" python3 -c "import sys; sys.exit(not $par < 3 * $one)"
check "writers share the rate (4 MB take ≥ 0.2 s)" python3 -c "import sys; sys.exit(not $rate >= 0.2)"
slowfs_unmount "$mnt"
check "it unmounts" bash -c "! mountpoint -q $mnt"
exit $failed
