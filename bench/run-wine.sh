#!/usr/bin/env bash
# Times one mirroring job of the Windows build (mirror_bench.exe) under Wine,
# with code page 936, against xcopy under the same Wine (Wine's robocopy is a
# stub), on a fixed tree of small files made from a seed, and prints the
# medians, the ratios and a markdown table of them. Every command is one Wine
# process start, ours and xcopy alike; one wineserver serves them all.
#
#   bench/run-wine.sh [--runs N] [--files-per-leaf N] [--build DIR] [--seed N]
#                     [--strace]
#
#   --runs            runs per command (default 5)
#   --files-per-leaf  20 gives 250 leaf folders of 20 files: 5,000 files
#   --build           Windows build folder (default build/windows)
#   --strace          also count the system calls of one unchanged re-run
#                     (strace -c -f over the Wine processes) per file
#
# Cases: initial (into a new folder; xcopy /E /I /Y /H /K), unchanged and 1%
# touched (xcopy with /D as well, which copies only files newer than their
# copies). When the mirror makes its copies durable, xcopy's copying cases are
# followed by sync, so both leave the copies on the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. "$root/scripts/wine-common.sh"

runs=5
per_leaf=20
build=build/windows
seed=20240305
count_calls=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --files-per-leaf) per_leaf=$2; shift ;;
    --build) build=$2; shift ;;
    --seed) seed=$2; shift ;;
    --strace) count_calls=1 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "run-wine.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

for tool in hyperfine python3 wine cmake; do
  command -v "$tool" >/dev/null || { echo "run-wine.sh: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done
[ "$count_calls" = 0 ] || command -v strace >/dev/null || { echo "run-wine.sh: strace is missing" >&2; exit 1; }

[ -f "$build/build.ninja" ] || cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target mirror_bench >/dev/null
"$root/scripts/wine-prefix.sh"

prefix=$(bv_new_prefix)
export WINEPREFIX=$prefix
cleanup() { bv_drop_prefix "$prefix"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
data=$prefix/drive_c/bench
results=$(mktemp -d)
trap 'cleanup; rm -rf "$results"' EXIT
as_user() { bv_as_wine_user "$@"; }
as_user mkdir -p "$data/bin" "$data/fresh"
as_user cp "$build/bin/mirror_bench.exe" "$data/bin/"
as_user wineserver -p   # one server for every command, kept until the end

# hyperfine runs the commands without a shell, so the wrapper that starts Wine
# as its user is a script; so is every preparation.
{
  echo '#!/usr/bin/env bash'
  declare -f bv_as_wine_user
  printf 'BV_WINE_ROOT=%q BV_WINE_USER=%q LANG=%q LC_ALL=%q WINEDEBUG=%q WINEDLLOVERRIDES=%q WINEPREFIX=%q\n' \
    "$BV_WINE_ROOT" "$BV_WINE_USER" "$LANG" "$LC_ALL" "$WINEDEBUG" "$WINEDLLOVERRIDES" "$WINEPREFIX"
  # A failed run is kept for the summary instead of ending the benchmark.
  printf 'bv_as_wine_user wine "$@" >/dev/null || echo "exit code $?: $*" >>%q\n' "$results/failed"
} >"$results/wine"
{ cat "$results/wine"; echo sync; } >"$results/wine-sync"
chmod +x "$results/wine" "$results/wine-sync"
w=$results/wine

# Copies that the mirror flushes to the disk are timed against xcopy with the
# same promise: xcopy followed by sync.
if grep -q -E 'FlushFileBuffers|fsync|fdatasync' "$root"/platform/file_ops_win32.cpp \
     "$root"/service/mirror/copy_job.cpp 2>/dev/null; then
  flushed=1
  xw=$results/wine-sync
else
  flushed=0
  xw=$w
fi
xc_flags='/E /I /Y /H /K'

# hyperfine splits a command as a shell would, so the Windows paths below are
# in single quotes.
. "$root/bench/common.sh"

echo "generating 250 leaf folders of $per_leaf files in $data/src/S"
as_user python3 "$root/bench/gen_tree.py" small "$data/src/S" "$seed" 5 5 10 "$per_leaf"
sync
files=$(find "$data/src/S" -type f | wc -l)

# A new empty target each time; the one before is moved aside (see fresh in
# bench/run.sh for why a folder is not emptied over and over).
echo 0 >"$results/fresh-count"
fresh=$(prep fresh "n=\$(cat $results/fresh-count); echo \$((n + 1)) >$results/fresh-count
if [ -d $data/t ]; then mv $data/t $data/fresh/\$n; fi
runuser -u $BV_WINE_USER -- mkdir $data/t 2>/dev/null || mkdir $data/t; sync")
ours='C:\bench\bin\mirror_bench.exe'
measure initial "$fresh" \
  ours "$w '$ours' 'C:\bench\src\S' 'C:\bench\t'" \
  "xcopy /E" "$xw xcopy 'C:\bench\src\S' 'C:\bench\t\S' $xc_flags"

"$w" "$ours" 'C:\bench\src\S' 'C:\bench\ours'
"$w" xcopy 'C:\bench\src\S' 'C:\bench\xc\S' $xc_flags
sync
measure unchanged true \
  ours "$w '$ours' 'C:\bench\src\S' 'C:\bench\ours'" \
  "xcopy /E /D" "$w xcopy 'C:\bench\src\S' 'C:\bench\xc\S' $xc_flags /D"

# Every preparation gives the same 1% of the files a new last-write time, ten
# seconds past the one before, so each tool finds exactly those files changed.
python3 "$root/bench/gen_tree.py" pick "$data/src/S" "$seed" 1 >"$results/touched"
echo 0 >"$results/touch-count"
touch_cmd=$(prep touch "n=\$(cat $results/touch-count); echo \$((n + 1)) >$results/touch-count
xargs -d '\\n' touch -m -d @\$((1600000000 + n * 10)) <$results/touched; sync")
measure touched "$touch_cmd" \
  ours "$w '$ours' 'C:\bench\src\S' 'C:\bench\ours'" \
  "xcopy /E /D" "$xw xcopy 'C:\bench\src\S' 'C:\bench\xc\S' $xc_flags /D"

calls=""
if [ "$count_calls" = 1 ]; then
  # Wine opens files in its server, so the server is traced too: it is ended
  # first and started anew by the traced process. Wine's start alone (a
  # process that does nothing, cmd /c exit) is counted the same way and taken
  # off.
  count() {
    as_user wineserver -k >/dev/null 2>&1 || true
    strace -c -f -o "$results/strace.$1" "${@:2}" >/dev/null 2>&1
  }
  count idle "$w" cmd /c exit
  count unchanged "$w" "$ours" 'C:\bench\src\S' 'C:\bench\ours'
  # Which of the opens are of files in the tree (not of its folders).
  as_user wineserver -k >/dev/null 2>&1 || true
  strace -f -e trace=open,openat -o "$results/opens" "$w" "$ours" 'C:\bench\src\S' \
    'C:\bench\ours' >/dev/null 2>&1
  file_opens=$(grep -c -E '/bench/(src|ours)/.*[^/]", ' "$results/opens" || true)
  calls="$file_opens $results/strace.idle $results/strace.unchanged"
fi

PYTHONPATH="$root/bench" python3 - "$results" "$runs" "$files" "$flushed" $calls <<'EOF'
import sys
from summary import Targets
results, runs, files, flushed = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
def syscalls(path):
    """The calls of each system call in an strace -c summary, and the total."""
    counts = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[3].isdigit():
                counts[parts[-1]] = int(parts[3])
    return counts
file_opens = int(sys.argv[5]) if len(sys.argv) > 5 else 0
calls = [syscalls(p) for p in sys.argv[6:8]]

targets = Targets(results)
def row(case, label, base, limit, base_label):
    m, ratio, met = targets.ratio(case, base, limit)
    targets.add([label, f"{m['ours']:.3f} s", f"`{base_label}` {m[base]:.3f} s",
                 f"{ratio:.2f} ×", f"≤ {limit}"], met)

then_sync = " && sync" if flushed else ""
row("initial", "initial mirror", "xcopy /E", 1.5, "xcopy /E" + then_sync)
row("unchanged", "unchanged re-run", "xcopy /E /D", 0.5, "xcopy /E /D")
row("touched", "1% touched", "xcopy /E /D", 0.6, "xcopy /E /D" + then_sync)

print()
print(f"{files} files under Wine, code page 936; medians of {runs} runs each, "
      "warm page cache, each command one Wine process.")
print()
print("| Case | ours | xcopy | ratio | target | met |")
print("|---|---|---|---|---|---|")
print("\n".join(targets.rows))
print()
print("All targets met." if targets.met_all else "Some targets missed.")
try:
    with open(f"{results}/failed") as f:
        failed = f.read().splitlines()
    print(f"{len(failed)} runs failed, their times counted all the same:")
    print("\n".join(failed))
except FileNotFoundError:
    pass
print()
for case in ("initial", "unchanged", "touched"):
    print(f"{case}: " + "; ".join(f"{k} " + " ".join(f"{t:.3f}" for t in v)
                                   for k, v in targets.times(case).items()))
if calls:
    idle, unchanged = calls
    def per_file(name):
        return (unchanged.get(name, 0) - idle.get(name, 0)) / files
    print()
    print(f"System calls of one unchanged re-run under Wine (strace -c -f, Wine's "
          f"start taken off), per file: {per_file('total'):.1f} in all, "
          f"{per_file('openat') + per_file('open'):.2f} opens; "
          f"files of the tree opened: {file_opens}.")
    print()
    print("| system call | per file |")
    print("|---|---|")
    for name in sorted(unchanged, key=lambda n: -per_file(n)):
        if name != "total" and per_file(name) >= 0.05:
            print(f"| {name} | {per_file(name):.2f} |")
EOF
