#!/usr/bin/env bash
# Builds libtomcrypt for i686-w64-mingw32 from Debian's own source package into
# PREFIX (default build/deps/tomcrypt-mingw). ARGTYPE=4 makes a bad argument return
# an error code instead of aborting the host process. Does nothing when already built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$top/build/deps/tomcrypt-mingw}
# 64 KiB file reads: hashing a large game folder under Wine is bound by read calls. Room
# for 4 ciphers and 4 hashes where 32 was the default (104 bytes each): the list registers
# one and two.
common="-DARGTYPE=4 -DLTC_NO_TEST -DLTC_NO_PROTOTYPES -DLTC_FILE_READ_BUFSIZE=65536 -DTAB_SIZE=4 -Wno-error"
# Built for size, with loops instead of unrolled rounds and no unwind tables (C code is
# never unwound through); only what runs over bulk data stays built for speed: MD5
# (every listed file) and SAFER+ (the whole list). A section per function in both, so that
# the link keeps only what is called: the list's counter mode never decrypts a block, and
# SAFER+'s decryption alone is 22 KiB at -O2.
sections="-ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables"
cflags="-Os -DLTC_SMALL_CODE $sections $common"
fast_cflags="-O2 $sections $common"
fast_sources="src/hashes/md5.c src/ciphers/safer/saferp.c"
stamp="$cflags | $fast_cflags | $fast_sources"
built() {
  [ -f "$prefix/lib/libtomcrypt.a" ] && [ "$(cat "$prefix/cflags" 2>/dev/null)" = "$stamp" ]
}
built && exit 0
# Work trees that share one build/deps may all find it out of date at once: one builds,
# the others wait and find it built.
mkdir -p "$top/build/deps"
exec 9>"$top/build/deps/tomcrypt.lock"
flock 9
built && exit 0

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
for src in $fast_sources; do
  obj=${src%.c}.o
  # shellcheck disable=SC2086 # the flags are words
  i686-w64-mingw32-gcc $fast_cflags -Isrc/headers -c "$src" -o "$obj"
  i686-w64-mingw32-ar r libtomcrypt.a "$obj" 2>/dev/null
done
mkdir -p "$prefix/lib" "$prefix/include"
# Replaced whole: a link in another work tree never reads half an archive.
cp libtomcrypt.a "$prefix/lib/libtomcrypt.a.new"
mv -f "$prefix/lib/libtomcrypt.a.new" "$prefix/lib/libtomcrypt.a"
cp src/headers/*.h "$prefix/include/"
echo "$stamp" >"$prefix/cflags"
make -s clean >/dev/null 2>&1 || true
echo "built libtomcrypt for mingw into $prefix"
