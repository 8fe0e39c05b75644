#!/usr/bin/env bash
# The Wine test bench: one prefix per build tree, Xvfb when there is no display, and a
# persistent wineserver started detached so that test processes start fast and ctest
# does not wait on Wine's service processes.
#   winebench.sh start|stop [BUILD_DIR]
set -euo pipefail
cmd=${1:?start or stop}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build/win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
envfile=$build/bench.env
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=

detach() { setsid "$@" </dev/null >/dev/null 2>&1; }

case $cmd in
start)
  if [ -z "${DISPLAY:-}" ]; then
    if [ -f "$build/xvfb.pid" ] && kill -0 "$(cat "$build/xvfb.pid")" 2>/dev/null; then
      DISPLAY=$(cat "$build/xvfb.display")
    else
      n=90
      while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
      setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$build/xvfb.log" 2>&1 &
      echo $! >"$build/xvfb.pid"
      echo ":$n" >"$build/xvfb.display"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      DISPLAY=":$n"
    fi
  fi
  export DISPLAY
  fresh=0
  [ -f "$WINEPREFIX/system.reg" ] || fresh=1
  mkdir -p "$WINEPREFIX"
  detach wineserver -p || true # already running for this prefix
  detach wineboot -i
  if [ $fresh = 1 ] || ! grep -qs '"Managed"="N"' "$WINEPREFIX/user.reg"; then
    # Without a window manager every hide would wait ~2 s for a state that never comes.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  fi
  # This Wine does not look into its own font directory; without Wine's "Small Fonts" the
  # dialogs come out in another font's dialog units and their controls overflow.
  if [ -d /usr/share/wine/fonts ]; then
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  # Wine's desktop process takes the standard error of the program that starts it and
  # outlives that program: started by a test, it would keep ctest waiting on that test's
  # pipe. A detached holder starts it first and keeps it up until stop.
  holder=$build/bin/desktop-holder.exe
  if [ -f "$holder" ] && ! { [ -f "$build/desktop-holder.pid" ] &&
    kill -0 "$(cat "$build/desktop-holder.pid")" 2>/dev/null; }; then
    setsid wine "$holder" </dev/null >/dev/null 2>&1 &
    echo $! >"$build/desktop-holder.pid"
  fi
  cat >"$envfile" <<ENV
export WINEPREFIX='$WINEPREFIX'
export DISPLAY='$DISPLAY'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
ENV
  ;;
stop)
  wineserver -k 2>/dev/null || true # the desktop holder too
  rm -f "$build/desktop-holder.pid"
  if [ -f "$build/xvfb.pid" ]; then
    kill "$(cat "$build/xvfb.pid")" 2>/dev/null || true
    rm -f "$build/xvfb.pid" "$build/xvfb.display"
  fi
  ;;
*) echo "usage: winebench.sh start|stop [BUILD_DIR]" >&2; exit 2 ;;
esac
