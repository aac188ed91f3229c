#!/usr/bin/env bash
# Times one mirroring job (mirror_bench, native build) against cp, rsync,
# rclone and fpsync on fixed trees made from a seed, and prints the medians,
# the ratios and a markdown table of them.
#
#   bench/run.sh [--quick] [--phases LIST] [--runs N] [--data DIR] [--build DIR]
#                [--seed N] [--bak-config KEY=VALUE]... [--slowfs "DELAYS"]
#
#   --quick       small trees and 3 runs, to try things out
#   --phases      comma-separated, default local,cold,slow:
#                   local  S, S4 and L on the local disk, warm page cache
#                   cold   S unchanged and 1% touched, caches dropped before
#                          each command (root)
#                   slow   S initial, unchanged and 1% touched into slowfs, a
#                          FUSE file system that waits on every operation, as
#                          a share does (root, fuse3, libfuse3-dev)
#                   check  slowfs's own self-check, nothing timed
#   --runs        runs per command (at least 5 for figures worth keeping)
#   --data        scratch folder for the trees (default /var/tmp/brisvane-bench);
#                 it is removed at the end
#   --build       native build folder (default build/linux, configured if missing)
#   --bak-config  a [bak_config] key for the job's jdbak.ini (copy_threads=8);
#                 may be given more than once
#   --slowfs      slowfs's delays (default "--lookup-us 500 --create-us 500
#                 --rename-us 500 --meta-us 500 --mbps 100")
#
# Trees: S = 50,000 files of 1-16 KiB in 2,500 leaf folders three levels deep;
# S4 = four times S; L = 20 files of 50 MiB. Everything is copied into
# <target>/<source's last name>, the layout the mirror gives, so every tool
# gets the same work.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
runs=""
data=/var/tmp/brisvane-bench
build=build/linux
seed=20240305
phases=local,cold,slow
bak_config=()
slow_delays="--lookup-us 500 --create-us 500 --rename-us 500 --meta-us 500 --mbps 100"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --phases) phases=$2; shift ;;
    --bak-config)
      [[ "$2" =~ ^[a-z_0-9]+=[^[:space:]]*$ ]] || { echo "run.sh: --bak-config takes KEY=VALUE, not '$2'" >&2; exit 2; }
      bak_config+=("$2"); shift ;;
    --slowfs) slow_delays=$2; shift ;;
    --runs) runs=$2; shift ;;
    --data) data=$2; shift ;;
    --build) build=$2; shift ;;
    --seed) seed=$2; shift ;;
    -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
for phase in ${phases//,/ }; do
  case "$phase" in
    local|cold|slow|check) ;;
    *) echo "run.sh: unknown phase $phase (local, cold, slow, check)" >&2; exit 2 ;;
  esac
done
has() { [[ ",$phases," == *",$1,"* ]]; }

if has check; then
  "$root/bench/slowfs/check.sh"
  [ "$phases" = check ] && exit 0
fi

if [ "$quick" = 1 ]; then
  runs=${runs:-3}
  small=(5 5 10 20)      # 250 leaves, 5,000 files
  small4=(10 10 10 20)   # four times that
  large=(20 2)           # 20 files of 2 MiB
  need_mb=3000
else
  runs=${runs:-5}
  small=(10 10 25 20)    # 2,500 leaves, 50,000 files, about 435 MB
  small4=(20 20 25 20)   # 200,000 files
  large=(20 50)          # 20 files of 50 MiB
  # The local S phase keeps every initial mirror it times until it ends (see
  # fresh): S, five copies and 47 fresh ones of 0.52 GB in blocks of 4 KiB,
  # plus room for the file system. The slow phase keeps fewer.
  need_mb=30000
fi

missing() { echo "run.sh: $1 is missing; run scripts/setup.sh --bench (or apt-get install $2)" >&2; exit 1; }
for tool in hyperfine:hyperfine rsync:rsync python3:python3 cmake:cmake rclone:rclone fpsync:fpart; do
  command -v "${tool%%:*}" >/dev/null || missing "${tool%%:*}" "${tool#*:}"
done
[ -x /usr/bin/time ] || missing /usr/bin/time time
if has slow; then
  command -v fusermount3 >/dev/null || missing fusermount3 fuse3
  command -v pkg-config >/dev/null || missing pkg-config pkg-config
  pkg-config --exists fuse3 || missing libfuse3 libfuse3-dev
fi
if { has slow || has cold; } && [ "$(id -u)" -ne 0 ]; then
  echo "run.sh: the slow and cold phases need root (FUSE with allow_other, drop_caches);" >&2
  echo "run.sh: run as root or choose --phases local" >&2
  exit 1
fi

mkdir -p "$(dirname "$data")"
free_mb=$(df -Pm "$(dirname "$data")" | awk 'NR == 2 { print $4 }')
if [ "$free_mb" -lt "$need_mb" ]; then
  echo "run.sh: $(dirname "$data") has $free_mb MB free; the benchmark needs $need_mb MB." >&2
  echo "run.sh: free some space or point --data at a larger disk." >&2
  exit 1
fi
if [ -e "$data" ]; then
  echo "run.sh: $data exists; remove it or choose another --data folder" >&2
  exit 1
fi

[ -f "$build/build.ninja" ] || cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" --target mirror_bench brisvane >/dev/null
build=$(cd "$build" && pwd)
if has slow; then
  "$root/bench/slowfs/build.sh" "$build/slowfs/slowfs"
  . "$root/bench/slowfs/slowfs.sh"
fi

mkdir -p "$data"
data=$(cd "$data" && pwd)
mnt=$data/slow
cleanup() {
  if has slow; then slowfs_unmount "$mnt"; fi
  rm -rf "$data"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
results=$data/results
mkdir -p "$results"
gen="python3 $root/bench/gen_tree.py"

. "$root/bench/common.sh"

# The job reads jdbak.ini beside its program: a copy of the program gets one
# with the [bak_config] keys asked for, and with more where a case needs them.
# program_with <folder> [key=value]...: prints the copy's path.
program_with() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cp "$build/bin/mirror_bench" "$dir/"
  { echo "[bak_config]"; printf '%s\n' "$@" ${bak_config[@]+"${bak_config[@]}"}; } >"$dir/jdbak.ini"
  echo "$dir/mirror_bench"
}
ours=$(program_with "$data/prog")

# The peers that take options with spaces are scripts: hyperfine splits a
# command at spaces.
# rclone copies SRC's content into DST; --transfers files at once, as many
# look-ups beside them.
printf '#!/bin/sh\nexec rclone copy -q --transfers 8 --checkers 16 "$1" "$2"\n' >"$results/rclone"
# fpsync: fpart splits the tree into lists of 1,000 files and 8 rsyncs run
# them side by side; rsync's -a without -r (which its file lists refuse).
printf '#!/bin/sh\nexec fpsync -n 8 -f 1000 -t %s/fpsync-work -o "-lptgoD --numeric-ids" "$1/" "$2/"\n' \
  "$data" >"$results/fpsync"
chmod +x "$results/rclone" "$results/fpsync"
rclone=$results/rclone
fpsync=$results/fpsync

# Median peak RSS in KiB of our job over $runs runs, each after prepare.
peak_rss() {
  local prepare=$1 src=$2 dst=$3 out=$4
  for _ in $(seq "$runs"); do
    $prepare
    /usr/bin/time -f %M -o "$out.one" "$ours" "$src" "$dst" >/dev/null 2>&1
    cat "$out.one" >>"$out"
  done
  sort -n "$out" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Our copies are on the disk when the job ends; a peer's are once it is
# followed by a sync, which is what a copying case compares against.
synced() { echo "bash -c '$1 && sync'"; }

empty() { prep empty "rm -rf $data/t && mkdir -p $data/t && sync"; }

# Makes $data/t a new empty folder; the one before is moved aside and kept
# until the phase ends. Emptying one folder over and over would time the file
# system rather than the tools: ext4 without a journal (as on this kind of
# virtual machine) will not hand out an inode freed less than 30 s ago, and
# walks every such inode for each new file, which made creating 50,000 files
# take 30 s instead of 2 s. Many files are therefore always written into
# fresh space.
# fresh [BASE]: makes BASE/t (BASE is $data unless given) anew that way.
fresh() {
  local base=${1:-$data}
  local name=fresh-$(basename "$base")
  echo 0 >"$data/$name-count"
  prep "$name" "n=\$(cat $data/$name-count); echo \$((n + 1)) >$data/$name-count
mkdir -p $base/fresh; if [ -d $base/t ]; then mv $base/t $base/fresh/\$n; fi
mkdir $base/t && sync"
}

# After many files are removed, waits until their inodes are no longer fresh
# from deletion (see fresh).
settle() {
  sync
  [ "$quick" = 1 ] || sleep 35
}

# A nightly backup of a big tree meets a cold cache: the page, dentry and
# inode caches are dropped before each command, after what is dirty is
# written.
drop_caches="sync; echo 3 >/proc/sys/vm/drop_caches"

# copies_of BASE: every tool's full copy of S under BASE/<tool>, for the
# re-runs to find (untimed).
copies_of() {
  mkdir -p "$1/ours" "$1/rsync" "$1/cp" "$1/rclone" "$1/fpsync"
  "$ours" "$S" "$1/ours" >/dev/null 2>&1
  rsync -a "$S" "$1/rsync/"
  cp -a "$S" "$1/cp/"
  "$rclone" "$S" "$1/rclone/S"
  "$fpsync" "$S" "$1/fpsync/S" >/dev/null 2>&1
  sync
}

# The first copies of SOURCE into $data/t by every tool, with and without a
# flush: initial_commands SOURCE.
initial_commands() {
  local t=$data/t
  initials=(ours "$ours $1 $t"
    "cp -a" "cp -a $1 $t/"
    "cp -a && sync" "$(synced "cp -a $1 $t/")"
    "rsync -a" "rsync -a $1 $t/"
    "rsync -a && sync" "$(synced "rsync -a $1 $t/")"
    "rclone copy && sync" "$(synced "$rclone $1 $t/${1##*/}")"
    "fpsync && sync" "$(synced "$fpsync $1 $t/${1##*/}")")
}

# The re-runs of every tool over its copies under BASE, unflushed:
# rerun_commands BASE [ours's program].
rerun_commands() {
  local prog=${2:-$ours}
  reruns=(ours "$prog $S $1/ours"
    "rsync -a" "rsync -a $S $1/rsync/"
    "cp -au" "cp -au $S $1/cp/"
    "rclone copy" "$rclone $S $1/rclone/S"
    fpsync "$fpsync $S $1/fpsync/S")
}

# The same after 1% of the files were touched; every peer's copies flushed.
touched_commands() {
  local prog=${2:-$ours}
  touched=(ours "$prog $S $1/ours"
    "rsync -a" "rsync -a $S $1/rsync/"
    "rsync -a && sync" "$(synced "rsync -a $S $1/rsync/")"
    "rclone copy && sync" "$(synced "$rclone $S $1/rclone/S")"
    "fpsync && sync" "$(synced "$fpsync $S $1/fpsync/S")")
}

# --- S: initial, unchanged, 1% touched -----------------------------------------
if has local || has cold || has slow; then
  echo "generating S (${small[*]}) in $data"
  $gen small "$data/src/S" "$seed" "${small[@]}"
  sync
  S=$data/src/S
  # Every preparation gives the same 1% of the files a new last-write time,
  # ten seconds past the one before, so each tool finds exactly those files
  # changed.
  $gen pick "$S" "$seed" 1 >"$data/touched"
  echo 0 >"$data/touch-count"
  touch_files="n=\$(cat $data/touch-count); echo \$((n + 1)) >$data/touch-count
xargs -d '\\n' touch -m -d @\$((1600000000 + n * 10)) <$data/touched"
  touch_cmd=$(prep touch "$touch_files; sync")
fi

if has local; then
  initial_commands "$S"
  measure s_initial "$(fresh)" "${initials[@]}"
  rm -rf "$data/t" "$data/fresh"
  copies_of "$data/warm"
  rerun_commands "$data/warm"
  measure s_unchanged "true" "${reruns[@]}"

  # Reading every copy back and comparing it with its source: the verify
  # command, whose jdbak.ini (beside a copy of the program) names the mirror
  # just made, against rsync's checksum comparison and diff of the same trees.
  mkdir -p "$data/verify"
  cp "$build/bin/brisvane" "$data/verify/"
  printf '[bak_dir]\ndir1=%s\nto_dir1=%s\n' "$S" "$data/warm/ours" >"$data/verify/jdbak.ini"
  measure s_verify "true" \
    ours "$data/verify/brisvane verify" \
    "rsync -a -c -n" "rsync -a -c -n $S $data/warm/rsync/" \
    "diff -rq" "diff -rq $S $data/warm/cp/S"

  touched_commands "$data/warm"
  measure s_touched "$touch_cmd" "${touched[@]}"

  # The same with replaced copies kept: keep_days in the program's jdbak.ini;
  # rsync moves each replaced copy into a backup folder.
  keep=$(program_with "$data/keep" keep_days=30)
  measure s_touched_kept "$touch_cmd" \
    ours "$keep $S $data/warm/ours" \
    "rsync -a --backup && sync" \
    "$(synced "rsync -a --backup --backup-dir=$data/rsync.versions $S $data/warm/rsync/")"

  s_rss_initial=$(peak_rss "$(fresh)" "$S" "$data/t" "$results/rss_s_initial")
  s_rss_unchanged=$(peak_rss true "$S" "$data/warm/ours" "$results/rss_s_unchanged")
  rm -rf "$data/warm" "$data/rsync.versions" "$data/keep" "$data/verify" "$data/t" "$data/fresh"
  settle
fi

if has cold; then
  copies_of "$data/cold"
  rerun_commands "$data/cold"
  measure s_cold_unchanged "bash -c '$drop_caches'" "${reruns[@]}"
  touched_commands "$data/cold"
  measure s_cold_touched "$(prep touch_cold "$touch_files; $drop_caches")" "${touched[@]}"
  rm -rf "$data/cold"
  settle
fi

if has slow; then
  # Every command here ends with a sync, ours too: the kernel sends no file
  # system flush to FUSE, so the job's own flush leaves slowfs's backing disk
  # unwritten, as a peer's sync alone would not.
  echo "slowfs $slow_delays"
  echo "$slow_delays" >"$results/slowfs-delays"
  slowfs_mount "$build/slowfs/slowfs" "$data/slow-backing" "$mnt" $slow_delays
  measure s_slow_initial "$(fresh "$mnt")" \
    ours "$(synced "$ours $S $mnt/t")" \
    "cp -a && sync" "$(synced "cp -a $S $mnt/t/")" \
    "rsync -a && sync" "$(synced "rsync -a $S $mnt/t/")" \
    "rclone copy && sync" "$(synced "$rclone $S $mnt/t/S")" \
    "fpsync && sync" "$(synced "$fpsync $S $mnt/t/S")"
  # Removed and made on the backing disk directly, which the delays would
  # slow to no purpose.
  rm -rf "$data/slow-backing/t" "$data/slow-backing/fresh"
  copies_of "$data/slow-backing/copies"
  rerun_commands "$mnt/copies"
  measure s_slow_unchanged "true" "${reruns[@]}"
  touched_commands "$mnt/copies"
  touched[1]=$(synced "${touched[1]}")
  measure s_slow_touched "$touch_cmd" "${touched[@]}"
  slowfs_unmount "$mnt"
  rm -rf "$data/slow-backing"

  # What each tool asks of the target per file, which is what a share makes
  # it wait for: one initial copy of a tree of 2,000 files each, into slowfs
  # without delays, counting what it serves.
  $gen small "$data/src/ops" "$seed" 2 5 10 20
  for tool in ours cp rsync rclone fpsync; do
    slowfs_mount "$build/slowfs/slowfs" "$data/ops-backing" "$mnt" --counts "$results/ops-$tool"
    mkdir "$mnt/t"
    case $tool in
      ours) "$ours" "$data/src/ops" "$mnt/t" >/dev/null 2>&1 ;;
      cp) cp -a "$data/src/ops" "$mnt/t/" ;;
      rsync) rsync -a "$data/src/ops" "$mnt/t/" ;;
      rclone) "$rclone" "$data/src/ops" "$mnt/t/ops" ;;
      fpsync) "$fpsync" "$data/src/ops" "$mnt/t/ops" >/dev/null 2>&1 ;;
    esac
    slowfs_unmount "$mnt"
    # The counts are written as the file system goes away.
    for _ in $(seq 50); do [ -s "$results/ops-$tool" ] && break; sleep 0.1; done
    rm -rf "$data/ops-backing"
  done
fi

if has local || has cold || has slow; then
  rm -rf "$data/src"
fi

if has local; then
  # --- S4: peak RSS only -----------------------------------------------------------
  echo "generating S4 (${small4[*]})"
  $gen small "$data/src/S4" "$((seed + 4))" "${small4[@]}"
  sync
  s4_rss_initial=$(peak_rss "$(fresh)" "$data/src/S4" "$data/t" "$results/rss_s4_initial")
  s4_rss_unchanged=$(peak_rss true "$data/src/S4" "$data/t" "$results/rss_s4_unchanged")
  rm -rf "$data/t" "$data/fresh" "$data/src"
  settle

  # --- L: initial ------------------------------------------------------------------
  echo "generating L (${large[*]})"
  $gen large "$data/src/L" "$((seed + 1))" "${large[@]}"
  sync
  L=$data/src/L
  initial_commands "$L"
  measure l_initial "$(empty)" "${initials[@]}"
  rm -rf "$data/t" "$data/src"
fi

# --- Summary ---------------------------------------------------------------------
PYTHONPATH="$root/bench" python3 - "$results" "$runs" "${s_rss_initial:-0}" "${s_rss_unchanged:-0}" \
  "${s4_rss_initial:-0}" "${s4_rss_unchanged:-0}" <<'EOF'
import os
import sys
from summary import Targets
results, runs = sys.argv[1], sys.argv[2]
rss = [int(x) for x in sys.argv[3:7]]
delays_file = os.path.join(results, "slowfs-delays")
delays = open(delays_file).read().strip() if os.path.exists(delays_file) else ""

def table(heading, rows):
    targets = Targets(results)
    for case, label, base, limit in rows:
        if not targets.medians(case):
            continue
        m, ratio, met = targets.ratio(case, base, float("inf") if limit is None else limit)
        others = ", ".join(f"`{k}` {v:.3f} s" for k, v in m.items() if k != "ours")
        cells = [label, f"{m['ours']:.3f} s", others, f"{ratio:.2f} × `{base}`"]
        if limit is None:
            targets.info(cells)
        else:
            targets.add(cells + [f"≤ {limit}"], met)
    return targets

local = table("local", [
    ("s_initial", "S, initial mirror", "cp -a && sync", 0.7),
    ("s_initial", "S, initial mirror", "rclone copy && sync", None),
    ("s_unchanged", "S, unchanged re-run", "rsync -a", 0.6),
    ("s_unchanged", "S, unchanged re-run", "cp -au", 0.8),
    ("s_verify", "S, verify every copy", "rsync -a -c -n", 1.0),
    ("s_verify", "S, verify every copy", "diff -rq", 1.0),
    ("s_touched", "S, 1% touched", "rsync -a && sync", 0.8),
    ("s_touched", "S, 1% touched", "rsync -a", 0.7),
    ("s_touched_kept", "S, 1% touched, versions kept", "rsync -a --backup && sync", 0.8),
    ("l_initial", "L, initial mirror", "cp -a && sync", 1.0),
])
if rss[0]:
    s_i, s_u, s4_i, s4_u = (x / 1024 for x in rss)
    for label, s, s4 in (("initial", s_i, s4_i), ("unchanged", s_u, s4_u)):
        ok = max(s, s4) < 8 and abs(s4 - s) <= 0.1 * s
        local.add([f"Peak RSS, {label}", f"S {s:.1f} MiB, S4 {s4:.1f} MiB", "",
                   f"S4 / S = {s4 / s:.2f}", "< 8 MiB, ±10%"], ok)
cold = table("cold", [
    ("s_cold_unchanged", "S, unchanged re-run", "rsync -a", 0.5),
    ("s_cold_unchanged", "S, unchanged re-run", "cp -au", None),
    ("s_cold_touched", "S, 1% touched", "rsync -a && sync", None),
])
slow = table("slow", [
    ("s_slow_initial", "S, initial mirror", "cp -a && sync", 0.3),
    ("s_slow_initial", "S, initial mirror", "rclone copy && sync", 1.0),
    ("s_slow_unchanged", "S, unchanged re-run", "rsync -a", 0.3),
    ("s_slow_unchanged", "S, unchanged re-run", "rclone copy", None),
    ("s_slow_touched", "S, 1% touched", "rsync -a && sync", None),
])

met_all = True
for heading, targets in (
        ("Local disk, warm page cache.", local),
        ("Local disk, page, dentry and inode caches dropped (after a sync) before each command.", cold),
        (f"Into slowfs (`{delays}`), every command followed by `sync`, ours too.", slow)):
    if not targets.rows:
        continue
    met_all &= targets.met_all
    print()
    print(f"{heading} Medians of {runs} runs each.")
    print()
    print("| Case | ours | others | ratio | target | met |")
    print("|---|---|---|---|---|---|")
    print("\n".join(targets.rows))
ops = {}
for tool in ("ours", "cp", "rsync", "rclone", "fpsync"):
    path = os.path.join(results, f"ops-{tool}")
    if os.path.exists(path):
        ops[tool] = dict((k, int(v)) for k, v in (line.split() for line in open(path)))
if ops:
    most = lambda k: max(c.get(k, 0) for c in ops.values())
    # Operations once per run or per tens of folders are left out.
    names = sorted((k for k in {k for c in ops.values() for k in c}
                    if not k.startswith("bytes") and most(k) >= 20), key=lambda k: -most(k))
    print()
    print("Operations per file that the slow target served, initial copy of 2,000 files"
          " in 100 folders (`getattr` counts look-ups too):")
    print()
    print("| | total | " + " | ".join(f"`{n}`" for n in names) + " |")
    print("|---|---|" + "---|" * len(names))
    for tool, c in ops.items():
        per = [c.get(n, 0) / 2000 for n in names]
        print(f"| {tool} | {sum(per):.1f} | " + " | ".join(f"{p:.2f}" for p in per) + " |")
print()
print("All targets met." if met_all else "Some targets missed.")
EOF
