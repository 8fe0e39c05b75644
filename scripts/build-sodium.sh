#!/usr/bin/env bash
# Builds libsodium static for i686-w64-mingw32 from Debian's own source package (its
# patches applied) into PREFIX (default build/deps/sodium-mingw). The source package has
# no configure script, so autogen.sh makes one first. Does nothing when already built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$top/build/deps/sodium-mingw}
# No debug info: it would more than double the DLL that links it. A section per function,
# so that the link keeps only what is called: SHA-256 alone must not bring sodium_init()
# and, through it, every cipher's implementation picker (utils.c and core.c call each other).
config="--host=i686-w64-mingw32 --disable-shared --enable-static CC=i686-w64-mingw32-gcc-posix"
cflags="-O2 -ffunction-sections -fdata-sections"
stamp="$config CFLAGS=$cflags"
if [ -f "$prefix/lib/libsodium.a" ] && [ "$(cat "$prefix/config" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

work=$top/build/deps/src
mkdir -p "$work"
cd "$work"
# shellcheck source=debian-source.sh
. "$top/scripts/debian-source.sh"
debian_source libsodium # with Debian's patches: they carry security fixes
srcdir=$(ls -d "$work"/libsodium-*/ | head -n 1)
log=$top/build/deps/sodium-build.log
cd "$srcdir"
# The config scripts come from the installed automake; autogen.sh must not fetch any.
[ -x configure ] || DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh -s >"$log" 2>&1
rm -rf "$prefix"
# shellcheck disable=SC2086 # $config is a list of words
./configure $config CFLAGS="$cflags" --prefix="$prefix" >>"$log" 2>&1
make -s -j"$(nproc)" >>"$log" 2>&1
make -s install >>"$log" 2>&1
make -s distclean >/dev/null 2>&1 || true
echo "$stamp" >"$prefix/config"
echo "built libsodium for mingw into $prefix"
