#!/usr/bin/env bash
# Builds libtomcrypt for i686-w64-mingw32 from Debian's own source package into
# PREFIX (default build/deps/tomcrypt-mingw). ARGTYPE=4 makes a bad argument return
# an error code instead of aborting the host process. Does nothing when already built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$top/build/deps/tomcrypt-mingw}
# 64 KiB file reads: hashing a large game folder under Wine is bound by read calls.
cflags="-O2 -DARGTYPE=4 -DLTC_NO_TEST -DLTC_NO_PROTOTYPES -DLTC_FILE_READ_BUFSIZE=65536 -Wno-error"
if [ -f "$prefix/lib/libtomcrypt.a" ] && [ "$(cat "$prefix/cflags" 2>/dev/null)" = "$cflags" ]; then
  exit 0
fi

work=$top/build/deps/src
mkdir -p "$work"
cd "$work"
# shellcheck source=debian-source.sh
. "$top/scripts/debian-source.sh"
debian_source libtomcrypt --skip-patches
srcdir=$(ls -d "$work"/libtomcrypt-*/ | head -n 1)
cd "$srcdir"
make -s clean >/dev/null 2>&1 || true
make -s -j"$(nproc)" -f makefile library \
  CC=i686-w64-mingw32-gcc AR=i686-w64-mingw32-ar RANLIB=i686-w64-mingw32-ranlib \
  CFLAGS="$cflags" \
  LIBNAME=libtomcrypt.a >"$top/build/deps/tomcrypt-build.log" 2>&1
mkdir -p "$prefix/lib" "$prefix/include"
cp libtomcrypt.a "$prefix/lib/"
cp src/headers/*.h "$prefix/include/"
echo "$cflags" >"$prefix/cflags"
make -s clean >/dev/null 2>&1 || true
echo "built libtomcrypt for mingw into $prefix"
