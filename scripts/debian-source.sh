# Sourced by the dependency builds. debian_source PKG [dpkg-source options]: unpacks Debian's
# source package PKG into the current folder unless a PKG-* folder is there already; when
# the options fail, unpacks it without them.
debian_source() {
  local pkg=$1
  shift
  ls -d "$pkg"-*/ >/dev/null 2>&1 && return 0
  # Newest version first; a mirror that lacks one (say, a security pool) falls back.
  local v got=0
  for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rV); do
    if apt-get source -q --download-only "$pkg=$v" >/dev/null 2>&1; then got=1; break; fi
    rm -f "${pkg}"_*
  done
  [ $got = 1 ] || { echo "apt-get source $pkg failed" >&2; return 1; }
  dpkg-source -x "$@" "${pkg}"_*.dsc >/dev/null 2>&1 || dpkg-source -x "${pkg}"_*.dsc >/dev/null 2>&1
}
