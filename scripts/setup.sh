#!/usr/bin/env bash
# Installs what building, testing and running need on Debian 12, and generates
# the zh_CN locale that Wine needs before it will use code page 936.
#   scripts/setup.sh            everything: both builds, every test, the packages
#   scripts/setup.sh --native   only what the native build, its demo and its package need
#   scripts/setup.sh --bench    what bench/run.sh needs besides the native build: the
#                               peers it times and the FUSE library of its slow target
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

# The native service and its demo (the build always compiles GoogleTest),
# and the manual pages that its Debian package carries.
packages=(build-essential cmake ninja-build googletest scdoc)
native_only=false
[ "${1:-}" = "--native" ] && native_only=true
if [ "${1:-}" = "--bench" ]; then
  # fuse3 takes the place of Debian's fuse package; exfat-fuse keeps working
  # through its fusermount.
  packages+=(hyperfine rsync time python3 rclone fpart fuse3 libfuse3-dev pkg-config)
  native_only=true
fi
if ! $native_only; then
  packages+=(
    git clang-format
    g++-mingw-w64-x86-64-posix wine64 wine
    xvfb xdotool imagemagick fonts-wqy-zenhei openbox
    locales rsync hyperfine time clang libclang-rt-14-dev llvm
    nsis systemd acl exfatprogs exfat-fuse lintian libcap2-bin faketime
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

$native_only && exit 0

# en_US for the setup program's test, which shows it on an English system too.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$' || ! locale -a 2>/dev/null | grep -qi '^zh_CN\.gbk$' ||
  ! locale -a 2>/dev/null | grep -qi '^en_US\.utf8$'; then
  echo "setup: generating the zh_CN and en_US locales"
  $SUDO sed -i -E 's/^# *(zh_CN\.UTF-8 UTF-8)/\1/; s/^# *(zh_CN\.GBK GBK)/\1/; s/^# *(en_US\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  grep -q '^zh_CN.GBK GBK' /etc/locale.gen || echo 'zh_CN.GBK GBK' | $SUDO tee -a /etc/locale.gen >/dev/null
  grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
