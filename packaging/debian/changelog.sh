#!/bin/sh
# Writes the Debian changelog of a package from CHANGELOG.md: one entry per
# "## <version> (<yyyy-mm-dd hh:mm> UTC)" heading, its "- " items as the
# entry's items, dated by the heading alone, so that a rebuild gives the same
# bytes. Fails on a heading it cannot read rather than leave a release out.
# Usage: changelog.sh <CHANGELOG.md> <package> <maintainer>
set -eu
LC_ALL=C awk -v package="$2" -v maintainer="$3" '
  function close_entry() {
    if (version == "") return
    printf "\n -- %s  %s\n", maintainer, date
    version = ""
  }
  /^## / {
    close_entry()
    if (!match($0, /^## [0-9][0-9A-Za-z.+~-]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9] UTC\)$/)) {
      print "changelog.sh: cannot read the heading: " $0 > "/dev/stderr"
      failed = 1
      exit 1
    }
    version = $2
    when = substr($3, 2) " " $4 " UTC"
    command = "date -u -R -d \"" when "\""
    command | getline date
    close(command)
    printf "%s%s (%s) stable; urgency=medium\n\n", (entries++ ? "\n" : ""), package, version
    next
  }
  version == "" { next }
  /^- / { printf "  * %s\n", substr($0, 3); next }
  /^  [^ ]/ { printf "    %s\n", substr($0, 3); next }
  /^$/ { next }
  {
    print "changelog.sh: a line that is neither an item nor its continuation: " $0 > "/dev/stderr"
    failed = 1
    exit 1
  }
  END {
    if (failed) exit 1
    close_entry()
    if (!entries) { print "changelog.sh: no release in " FILENAME > "/dev/stderr"; exit 1 }
  }
' "$1"
