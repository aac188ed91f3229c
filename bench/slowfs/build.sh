#!/usr/bin/env bash
# Builds slowfs with the system's compiler and libfuse3 (not part of the
# product's build, so that CI needs no FUSE).
#   bench/slowfs/build.sh [OUTPUT, default build/slowfs/slowfs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../build/slowfs/slowfs}
mkdir -p "$(dirname "$out")"
pkg-config --exists fuse3 || {
  echo "slowfs: libfuse3 is missing: apt-get install libfuse3-dev fuse3 pkg-config" >&2
  exit 1
}
if [ ! -x "$out" ] || [ "$here/slowfs.c" -nt "$out" ]; then
  # shellcheck disable=SC2046
  ${CC:-cc} -std=c11 -O2 -Wall -Wextra -Werror -pthread -o "$out" "$here/slowfs.c" \
    $(pkg-config --cflags --libs fuse3)
fi
