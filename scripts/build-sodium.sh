#!/usr/bin/env bash
# Builds libsodium static for i686-w64-mingw32 from Debian's own source package (its
# patches applied) into PREFIX (default build/deps/sodium-mingw). The source package has
# no configure script, so autogen.sh makes one first. Does nothing when already built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$top/build/deps/sodium-mingw}
config="--host=i686-w64-mingw32 --disable-shared --enable-static CC=i686-w64-mingw32-gcc-posix"
if [ -f "$prefix/lib/libsodium.a" ] && [ "$(cat "$prefix/config" 2>/dev/null)" = "$config" ]; then
  exit 0
fi

work=$top/build/deps/src
mkdir -p "$work"
cd "$work"
if ! ls -d libsodium-*/ >/dev/null 2>&1; then
  # Newest version first; a mirror that lacks one (say, a security pool) falls back.
  got=0
  for v in $(apt-cache showsrc libsodium | sed -n 's/^Version: //p' | sort -rV); do
    if apt-get source -q --download-only "libsodium=$v" >/dev/null 2>&1; then got=1; break; fi
    rm -f libsodium_*
  done
  [ $got = 1 ] || { echo "build-sodium: apt-get source libsodium failed" >&2; exit 1; }
  dpkg-source -x libsodium_*.dsc >/dev/null 2>&1
fi
srcdir=$(ls -d "$work"/libsodium-*/ | head -n 1)
log=$top/build/deps/sodium-build.log
cd "$srcdir"
# The config scripts come from the installed automake; autogen.sh must not fetch any.
[ -x configure ] || DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh -s >"$log" 2>&1
rm -rf "$prefix"
# shellcheck disable=SC2086 # $config is a list of words
./configure $config --prefix="$prefix" >>"$log" 2>&1
make -s -j"$(nproc)" >>"$log" 2>&1
make -s install >>"$log" 2>&1
make -s distclean >/dev/null 2>&1 || true
echo "$config" >"$prefix/config"
echo "built libsodium for mingw into $prefix"
