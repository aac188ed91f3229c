#!/usr/bin/env bash
# Two checkouts make the shared Wine template at once: two copies of the
# scripts folder run `wine-prefix.sh --fresh` a second apart into one scratch
# root, while a test of a third checkout takes its copy of the template. Both
# builds end with 0, the template is complete and works, and the copy is
# whole. Usage: wine_prefix_test.sh <scripts folder>
set -uo pipefail
scripts=$1
. "$scripts/../tests/checks.sh"
# The Wine user must reach the scratch root.
work=$(mktemp -d /var/tmp/bv-wine-prefix-test-XXXXXX)
chmod 0755 "$work"
export BV_WINE_ROOT=$work/wine
unset BV_WINE_TEMPLATE BV_WINE_LOCK
copy=""
cleanup() {
  [ -n "$copy" ] && WINEPREFIX=$copy bv_as_wine_user wineserver -k >/dev/null 2>&1
  WINEPREFIX=$BV_WINE_ROOT/template bv_as_wine_user wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/one" "$work/two"
cp -a "$scripts" "$work/one/"
cp -a "$scripts" "$work/two/"
. "$scripts/wine-common.sh"
"$work/one/scripts/wine-prefix.sh" --fresh >"$work/one.log" 2>&1 &
one=$!
sleep 1
"$work/two/scripts/wine-prefix.sh" --fresh >"$work/two.log" 2>&1 &
two=$!
sleep 1
copy=$(bv_new_prefix)
wait "$one"
rc_one=$?
wait "$two"
rc_two=$?
check "both builds end with 0" "0 0" "$rc_one $rc_two"
check "each made the template once" "1 1" \
  "$(grep -c 'creating' "$work/one.log") $(grep -c 'creating' "$work/two.log")"
check "the template is complete, with nothing left beside it" "template template.lock" \
  "$(cd "$BV_WINE_ROOT" && ls -A | grep -v -x -E 'home|run-.*' | tr '\n' ' ' | sed 's/ $//')"
check "the copy taken meanwhile is whole" "yes" "$([ -f "$copy/.complete" ] && [ -f "$copy/system.reg" ] && echo yes)"
check "Wine runs in a copy of the new template" "hello" \
  "$(prefix=$(bv_new_prefix) && WINEPREFIX=$prefix bv_as_wine_user wine cmd /c echo hello 2>/dev/null | tr -d '\r'; WINEPREFIX=$prefix bv_as_wine_user wineserver -k >/dev/null 2>&1; rm -rf "$prefix")"
checks_done
