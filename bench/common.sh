# Shared by the benchmark scripts, sourced after $runs (rounds kept per
# command) and $results (a folder for the timings) are set.

# Times pairs of (name, command) once per round, the commands taking turns so
# that a change in the machine's load falls on all of them alike; round 0
# warms the caches and is not kept. prepare runs before every command. Keeps
# the timings as $results/<case>.<round>.json.
measure() {
  local case=$1 prepare=$2
  shift 2
  local args=()
  while [ $# -gt 0 ]; do
    args+=(--prepare "$prepare" --command-name "$1" "$2")
    shift 2
  done
  echo "== $case"
  for round in $(seq 0 "$runs"); do
    hyperfine -N --style none --runs 1 --export-json "$results/$case.$round.json" \
      "${args[@]}"
  done
  rm "$results/$case.0.json"
}

# Writes a preparation script and prints the command that runs it (hyperfine
# runs commands without a shell here).
prep() {
  printf '%s\n' "$2" >"$results/$1.sh"
  echo "bash $results/$1.sh"
}
