#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need. Safe to run again:
# each step checks first and does nothing when it is already done.
set -euo pipefail

need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing packages and not root; run as root: $*" >&2
    exit 1
  fi
}

PKGS=(wine wine32:i386 wine64 gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix
      binutils-mingw-w64-i686 xvfb xauth x11-utils imagemagick nginx-light googletest
      libgtest-dev curl libtomcrypt-dev dpkg-dev python3 cmake ninja-build clang
      libclang-rt-14-dev fonts-wine llvm lld binutils gdb varnish libsodium-dev autoconf
      automake libtool pkg-config)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  missing+=(i386-arch)
fi
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  need_root "${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${PKGS[@]}"
fi

# deb-src entries for the source package, derived from the machine's own Debian sources.
src_list=/etc/apt/sources.list.d/renovix-deb-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  need_root "deb-src entry"
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q 'debian' "$f" || continue
    sed -n 's/^Types: *deb$/Types: deb-src/; p' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"${tmp}.list" || true
    [ -s "${tmp}.list" ] && cp "${tmp}.list" /etc/apt/sources.list.d/renovix-deb-src.list
  fi
  [ -s "$tmp" ] && cp "$tmp" "$src_list"
  rm -f "$tmp" "${tmp}.list"
  apt-get update -q
fi
echo "install-deps: system packages ready"
