# Shared by the Wine scripts: where prefixes live and how Wine is started.
# Wine runs as an ordinary user when we are root, because root's Wine writes
# through read-only attributes and folder rights, which the tests must see.
BV_WINE_ROOT=${BV_WINE_ROOT:-/var/tmp/brisvane-wine}
BV_WINE_TEMPLATE=${BV_WINE_TEMPLATE:-$BV_WINE_ROOT/template}
# Held exclusively while the template is made, shared while it is copied.
BV_WINE_LOCK=${BV_WINE_LOCK:-$BV_WINE_TEMPLATE.lock}
BV_WINE_USER=${BV_WINE_USER:-bvtest}
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

bv_as_wine_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$BV_WINE_USER" -- env HOME="$BV_WINE_ROOT/home" LANG="$LANG" LC_ALL="$LC_ALL" \
      WINEDEBUG="$WINEDEBUG" WINEDLLOVERRIDES="$WINEDLLOVERRIDES" ${DISPLAY:+DISPLAY=$DISPLAY} \
      ${WINEPREFIX:+WINEPREFIX=$WINEPREFIX} ${TZ:+TZ=$TZ} "$@"
  else
    "$@"
  fi
}

# Copies programs into a place the Wine user owns: bv_copy_for_wine_user
# <file>... <destination>. The copy is made by the caller, who can read the
# build wherever the checkout lies (a mode 700 folder, root's home); the Wine
# user, who may not enter it, then owns the copy.
bv_copy_for_wine_user() {
  if [ "$(id -u)" -eq 0 ]; then
    install -m 0755 -o "$BV_WINE_USER" -g "$(id -gn "$BV_WINE_USER")" "$@"
  else
    install -m 0755 "$@"
  fi
}

bv_wine_setup_root() {
  if [ "$(id -u)" -eq 0 ]; then
    id "$BV_WINE_USER" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$BV_WINE_USER"
    mkdir -p "$BV_WINE_ROOT/home"
    chown "$BV_WINE_USER" "$BV_WINE_ROOT" "$BV_WINE_ROOT/home"
  else
    mkdir -p "$BV_WINE_ROOT/home"
  fi
}

# A new prefix copied from the template; prints its path.
bv_new_prefix() {
  bv_wine_setup_root
  local prefix
  prefix=$(bv_as_wine_user mktemp -d "$BV_WINE_ROOT/run-XXXXXX")
  (
    flock -s 9
    bv_as_wine_user cp -a "$BV_WINE_TEMPLATE/." "$prefix/"
  ) 9>>"$BV_WINE_LOCK"
  echo "$prefix"
}

bv_drop_prefix() {
  local prefix=$1
  WINEPREFIX=$prefix bv_as_wine_user wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
