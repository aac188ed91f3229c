# Mounting and unmounting slowfs, sourced by the benchmark scripts.

# The mount options every benchmark uses: other users reach it as on a share
# (the kernel checks their rights), and up to 64 requests are served at once.
slowfs_options=allow_other,default_permissions,max_threads=64,fsname=slowfs,subtype=slowfs

# slowfs_mount PROGRAM BACKING MOUNTPOINT [delays] [-o FUSE options]: the
# mount is in place when this returns.
slowfs_mount() {
  local program=$1 backing=$2 mnt=$3 delays=()
  shift 3
  while [ $# -gt 0 ] && [ "$1" != -o ]; do
    delays+=("$1")
    shift
  done
  mkdir -p "$backing" "$mnt"
  "$program" "${delays[@]}" "$backing" "$mnt" -o "$slowfs_options" "$@"
  mountpoint -q "$mnt" || { echo "slowfs: $mnt is not mounted" >&2; return 1; }
}

# slowfs_unmount MOUNTPOINT: quiet when nothing is mounted there. A busy mount
# (a benchmark killed mid-command) is detached lazily rather than left behind.
slowfs_unmount() {
  mountpoint -q "$1" 2>/dev/null || return 0
  fusermount3 -u "$1" 2>/dev/null || fusermount3 -uz "$1"
}
