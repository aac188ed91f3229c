#!/usr/bin/env bash
# README's table of jdbak.ini keys and the manual page jdbak.ini(5) name the
# same keys with the same defaults, so that neither can drift from the other.
# A default is compared where README gives it as one value in backticks.
# Usage: keys_test.sh <checkout>
set -uo pipefail
top=$1
. "$top/tests/checks.sh"

# "key default" lines, sorted; a numbered key (dir1, to_dir1) stands for all.
from_readme() {
  sed -n '/^## `jdbak.ini`/,/^## /p' "$top/README.md" | grep '^| `' |
    awk -F'|' '{
      n = split($2, names, "`")
      default = ""
      if ($4 ~ /^ *`/) { split($4, d, "`"); default = d[2] }
      for (i = 2; i <= n; i += 2) {
        if (names[i] ~ /^\[/) continue
        sub(/[0-9]+$/, "", names[i])
        print names[i], default
      }
    }' | sort -u
}
from_man() {
  awk '
    /^\*[a-z_]+(\*_N_\*)?=/ {
      key = $0
      sub(/^\*/, "", key)
      sub(/[*=].*/, "", key)
      keys[key] = 1
      if (index($0, "*to_dir*")) keys["to_dir"] = 1
      next
    }
    /^\t/ && key != "" && !(key in defaults) && match($0, /Default: [^.,]*/) {
      defaults[key] = substr($0, RSTART + 9, RLENGTH - 9)
    }
    /^#/ { key = "" }
    END { for (k in keys) print k, (k in defaults ? defaults[k] : "") }
  ' "$top/docs/man/jdbak.ini.5.scd" | sort -u
}
readme=$(from_readme)
man=$(from_man)
check "README and jdbak.ini(5) name the same keys" \
  "$(cut -d' ' -f1 <<<"$readme" | tr '\n' ' ')" "$(cut -d' ' -f1 <<<"$man" | tr '\n' ' ')"
# Only where README gives one value.
mismatch=$(join <(awk 'NF == 2' <<<"$readme") <(cat <<<"$man") | awk '$2 != $3')
check "README and jdbak.ini(5) give the same defaults" "" "$mismatch"
check "the comparison saw the keys" "yes" "$(grep -q '^keep_days 0$' <<<"$readme" && grep -q '^interval 1$' <<<"$man" && echo yes)"
checks_done
