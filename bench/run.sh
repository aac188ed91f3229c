#!/usr/bin/env bash
# Times one mirroring job (mirror_bench, native build) against cp and rsync on
# fixed trees made from a seed, with a warm page cache, and prints the medians,
# the ratios and a markdown table of them.
#
#   bench/run.sh [--quick] [--runs N] [--data DIR] [--build DIR] [--seed N]
#
#   --quick   small trees and 3 runs, to try things out in seconds
#   --runs    runs per command (at least 5 for figures worth keeping)
#   --data    scratch folder for the trees (default /var/tmp/brisvane-bench);
#             it is removed at the end
#   --build   native build folder (default build/linux, configured if missing)
#
# Trees: S = 50,000 files of 1-16 KiB in 2,500 leaf folders three levels deep;
# S4 = four times S; L = 20 files of 50 MiB. Everything is copied into
# <target>/<source's last name>, the layout the mirror gives, so cp and rsync
# get the same work.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
runs=""
data=/var/tmp/brisvane-bench
build=build/linux
seed=20240305
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --runs) runs=$2; shift ;;
    --data) data=$2; shift ;;
    --build) build=$2; shift ;;
    --seed) seed=$2; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$quick" = 1 ]; then
  runs=${runs:-3}
  small=(5 5 10 20)      # 250 leaves, 5,000 files
  small4=(10 10 10 20)   # four times that
  large=(20 2)           # 20 files of 2 MiB
  need_mb=1500
else
  runs=${runs:-5}
  small=(10 10 25 20)    # 2,500 leaves, 50,000 files, about 435 MB
  small4=(20 20 25 20)   # 200,000 files
  large=(20 50)          # 20 files of 50 MiB
  # The S phase keeps every initial mirror it times (see fresh): S, three
  # mirrors and 23 fresh copies of 0.52 GB in blocks of 4 KiB, plus room for
  # the file system.
  need_mb=16000
fi

for tool in hyperfine rsync python3 cmake; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "run.sh: /usr/bin/time is missing; run scripts/setup.sh" >&2; exit 1; }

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
ours=$root/$build/bin/mirror_bench

mkdir -p "$data"
data=$(cd "$data" && pwd)
cleanup() { rm -rf "$data"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
results=$data/results
mkdir -p "$results"
gen="python3 $root/bench/gen_tree.py"

. "$root/bench/common.sh"

# Median peak RSS in KiB of our job over $runs runs, each after prepare.
peak_rss() {
  local prepare=$1 src=$2 dst=$3 out=$4
  for _ in $(seq "$runs"); do
    $prepare
    /usr/bin/time -f %M -o "$out.one" "$ours" "$src" "$dst" >/dev/null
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
fresh() {
  prep fresh "n=\$(cat $data/fresh-count); echo \$((n + 1)) >$data/fresh-count
mkdir -p $data/fresh; if [ -d $data/t ]; then mv $data/t $data/fresh/\$n; fi
mkdir $data/t && sync"
}
echo 0 >"$data/fresh-count"

# After many files are removed, waits until their inodes are no longer fresh
# from deletion (see fresh).
settle() {
  sync
  [ "$quick" = 1 ] || sleep 35
}

# --- S: initial, unchanged, 1% touched ---------------------------------------
echo "generating S (${small[*]}) in $data"
$gen small "$data/src/S" "$seed" "${small[@]}"
sync
S=$data/src/S

measure s_initial "$(fresh)" \
  ours "$ours $S $data/t" \
  "cp -a" "cp -a $S $data/t/" \
  "cp -a && sync" "$(synced "cp -a $S $data/t/")" \
  "rsync -a" "rsync -a $S $data/t/" \
  "rsync -a && sync" "$(synced "rsync -a $S $data/t/")"
mkdir -p "$data/ours" "$data/rsync" "$data/cp"
"$ours" "$S" "$data/ours" >/dev/null
rsync -a "$S" "$data/rsync/"
cp -a "$S" "$data/cp/"
sync
measure s_unchanged "true" \
  ours "$ours $S $data/ours" \
  "rsync -a" "rsync -a $S $data/rsync/" \
  "cp -au" "cp -au $S $data/cp/"

# Reading every copy back and comparing it with its source: the verify
# command, whose jdbak.ini (beside a copy of the program) names the mirror
# just made, against rsync's checksum comparison and diff of the same trees.
mkdir -p "$data/verify"
cp "$root/$build/bin/brisvane" "$data/verify/"
printf '[bak_dir]\ndir1=%s\nto_dir1=%s\n' "$S" "$data/ours" >"$data/verify/jdbak.ini"
measure s_verify "true" \
  ours "$data/verify/brisvane verify" \
  "rsync -a -c -n" "rsync -a -c -n $S $data/rsync/" \
  "diff -rq" "diff -rq $S $data/cp/S"

# Every preparation gives the same 1% of the files a new last-write time, ten
# seconds past the one before, so each tool finds exactly those files changed.
$gen pick "$S" "$seed" 1 >"$data/touched"
echo 0 >"$data/touch-count"
touch_cmd=$(prep touch "n=\$(cat $data/touch-count); echo \$((n + 1)) >$data/touch-count
xargs -d '\\n' touch -m -d @\$((1600000000 + n * 10)) <$data/touched; sync")
measure s_touched "$touch_cmd" \
  ours "$ours $S $data/ours" \
  "rsync -a" "rsync -a $S $data/rsync/" \
  "rsync -a && sync" "$(synced "rsync -a $S $data/rsync/")"

# The same with replaced copies kept: our job reads keep_days from the
# jdbak.ini beside its program, so a copy of the program gets one; rsync moves
# each replaced copy into a backup folder.
mkdir -p "$data/keep"
cp "$ours" "$data/keep/mirror_bench"
printf '[bak_config]\nkeep_days=30\n' >"$data/keep/jdbak.ini"
measure s_touched_kept "$touch_cmd" \
  ours "$data/keep/mirror_bench $S $data/ours" \
  "rsync -a --backup && sync" \
  "$(synced "rsync -a --backup --backup-dir=$data/rsync.versions $S $data/rsync/")"

s_rss_initial=$(peak_rss "$(fresh)" "$S" "$data/t" "$results/rss_s_initial")
s_rss_unchanged=$(peak_rss true "$S" "$data/ours" "$results/rss_s_unchanged")
rm -rf "$data/ours" "$data/ours.versions" "$data/rsync" "$data/rsync.versions" "$data/keep" "$data/verify" \
  "$data/cp" "$data/t" "$data/fresh" "$data/src"
settle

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
measure l_initial "$(empty)" \
  ours "$ours $L $data/t" \
  "cp -a" "cp -a $L $data/t/" \
  "cp -a && sync" "$(synced "cp -a $L $data/t/")" \
  "rsync -a" "rsync -a $L $data/t/" \
  "rsync -a && sync" "$(synced "rsync -a $L $data/t/")"
rm -rf "$data/t" "$data/src"

# --- Summary ---------------------------------------------------------------------
PYTHONPATH="$root/bench" python3 - "$results" "$s_rss_initial" "$s_rss_unchanged" "$s4_rss_initial" \
  "$s4_rss_unchanged" "$runs" <<'EOF'
import sys
from summary import Targets
results, rss = sys.argv[1], [int(x) for x in sys.argv[2:6]]
runs = sys.argv[6]
targets = Targets(results)

def row(case, label, base, limit):
    m, ratio, met = targets.ratio(case, base, limit)
    others = ", ".join(f"`{k}` {v:.3f} s" for k, v in m.items() if k != "ours")
    targets.add([label, f"{m['ours']:.3f} s", others, f"{ratio:.2f} × `{base}`",
                 f"≤ {limit}"], met)

row("s_initial", "S, initial mirror", "cp -a && sync", 1.0)
row("s_unchanged", "S, unchanged re-run", "rsync -a", 0.6)
row("s_unchanged", "S, unchanged re-run", "cp -au", 0.8)
row("s_verify", "S, verify every copy", "rsync -a -c -n", 1.0)
row("s_verify", "S, verify every copy", "diff -rq", 1.0)
row("s_touched", "S, 1% touched", "rsync -a && sync", 0.8)
row("s_touched", "S, 1% touched", "rsync -a", 0.7)
row("s_touched_kept", "S, 1% touched, versions kept", "rsync -a --backup && sync", 0.8)
row("l_initial", "L, initial mirror", "cp -a && sync", 1.0)

s_i, s_u, s4_i, s4_u = (x / 1024 for x in rss)
for label, s, s4 in (("initial", s_i, s4_i), ("unchanged", s_u, s4_u)):
    ok = max(s, s4) < 8 and abs(s4 - s) <= 0.1 * s
    targets.add([f"Peak RSS, {label}", f"S {s:.1f} MiB, S4 {s4:.1f} MiB", "",
                 f"S4 / S = {s4 / s:.2f}", "< 8 MiB, ±10%"], ok)

print()
print(f"Medians of {runs} runs each, warm page cache.")
print()
print("| Case | ours | others | ratio | target | met |")
print("|---|---|---|---|---|---|")
print("\n".join(targets.rows))
print()
print("All targets met." if targets.met_all else "Some targets missed.")
EOF
