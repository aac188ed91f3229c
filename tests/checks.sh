# Sourced by test scripts that go on after a failed check and report them all
# at the end: check <what> <expected> <actual> prints ok or FAIL with both
# texts and counts the failures; checks_done prints the count and fails when
# there was any.
failures=0
check() {
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "  expected: $2"
    echo "  actual:   $3"
    failures=$((failures + 1))
  fi
}
checks_done() {
  echo "$failures failure(s)"
  [ "$failures" -eq 0 ]
}
