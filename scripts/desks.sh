#!/usr/bin/env bash
# Wine desks for the Windows tests: each desk is a Wine prefix of its own, cloned from one
# initialised template, with its own persistent wineserver and its own Xvfb screen, so that
# tests on different desks share no window title, named object, temporary folder or screen.
#   desks.sh start BUILD_DIR [DESKS [LANES]]   the desks (desk0...), lanes and "shared"
#   desks.sh stop BUILD_DIR
#   desks.sh run BUILD_DIR [DESKS [LANES]] -- COMMAND...   start, COMMAND, stop (always,
#                                       also when COMMAND fails or is interrupted)
#   desks.sh count                      the number of desks start would make
#   desks.sh capacity                   how many tests the desks and lanes hold at once
#   desks.sh template BUILD_DIR         only the template (make test: during the build)
#   desks.sh bare BUILD_DIR DEST        a prefix at DEST as a stock "wineboot -i" leaves it:
#                                       the template without Wine's fonts copied in
# One pool per build tree at a time: start ends what an earlier run left up.
# Three kinds, all alike inside:
#  - desk0..: one test at a time, for tests that need a desktop, the screen or a
#    session-wide name. DESKS defaults to $RENOVIX_DESKS, else the usable cores, at least 4.
#  - lane0..: shared by up to kLaneSlots tests that need no desk (they still need a prefix
#    and a display: some make hidden windows). Several lanes, so that no one wineserver
#    serves every such test. LANES defaults to $RENOVIX_LANES, else a lane per 4 cores, at
#    least 2.
#  - shared: whatever runs outside ctest's allocation (test discovery, plain add_test
#    programs, the scripts' own Wine programs).
# BUILD_DIR/desks/resources.json lists desks and lanes for ctest --resource-spec-file;
# cmake/wine-run.sh picks the prefix and display of what ctest allocated.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

readonly kMinDesks=4
readonly kMinLanes=2
readonly kCoresPerLane=4
readonly kLaneSlots=4 # RENOVIX_LANE_SLOTS in cmake/RenovixSettings.cmake
readonly kXvfbWait=15      # seconds for a screen to report its display number
readonly kTemplateWait=300 # seconds for the template's first wineboot
readonly kBootWait=90      # seconds for a desk's wineboot
readonly kStopWait=10      # seconds for a wineserver or an Xvfb to go

export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=

desk_count() {
  local n=${1:-${RENOVIX_DESKS:-}}
  if [ -z "$n" ]; then
    n=$(nproc)
    [ "$n" -ge $kMinDesks ] || n=$kMinDesks
  fi
  case $n in '' | *[!0-9]*) echo "desks: desk count '$n' is not a number" >&2; exit 2 ;; esac
  echo "$n"
}

lane_count() {
  local n=${1:-${RENOVIX_LANES:-}}
  if [ -z "$n" ]; then
    n=$((($(nproc) + kCoresPerLane - 1) / kCoresPerLane))
    [ "$n" -ge $kMinLanes ] || n=$kMinLanes
  fi
  case $n in '' | *[!0-9]*) echo "desks: lane count '$n' is not a number" >&2; exit 2 ;; esac
  echo "$n"
}

# Runs COMMAND detached from our terminal and output (Wine's service processes inherit
# them, and ctest would wait for them for ever), output into LOG; waits at most SECONDS.
#   bounded SECONDS LOG COMMAND...   exit code: the command's, or 124 when it ran too long
bounded() {
  local seconds=$1 log=$2
  shift 2
  setsid "$@" </dev/null >>"$log" 2>&1 &
  local pid=$! deadline=$((SECONDS + seconds))
  while kill -0 "$pid" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      return 124
    fi
    sleep 0.05
  done
  wait "$pid"
}

# Waits until PID is gone, at most SECONDS; then kills it.
reap() {
  local pid=$1 seconds=$2 deadline=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
}

# Starts an Xvfb that picks its own free display and reports it through -displayfd.
#   start_screen DESK_DIR NAME   writes DESK_DIR/display (":N") and DESK_DIR/xvfb.pid
start_screen() {
  local d=$1 name=$2
  rm -f "$d/display" "$d/displayfd"
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$d/displayfd" \
    </dev/null >>"$d/desk.log" 2>&1 &
  local pid=$! deadline=$((SECONDS + kXvfbWait))
  echo "$pid" >"$d/xvfb.pid"
  until [ -s "$d/displayfd" ] && grep -q '^[0-9]' "$d/displayfd"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      fail "$name" "Xvfb ended before it reported a display" "$d/desk.log"
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      fail "$name" "Xvfb did not report a display within $kXvfbWait s" "$d/desk.log"
      return 1
    fi
    sleep 0.05
  done
  echo ":$(head -n 1 "$d/displayfd" | tr -dc 0-9)" >"$d/display"
}

# fail DESK WHAT LOG: one message (desks start side by side), with the log's last lines.
fail() {
  local tail=""
  [ -f "$3" ] && tail=$(tail -n 20 "$3" | sed 's/^/  | /')
  printf 'desks: desk %s did not start: %s; log: %s\n%s\n' "$1" "$2" "$3" "$tail" >&2
  return 1
}

# Files Wine and the tests never write: they are hard-linked into every desk. Everything
# else (the registry, .ini files, user folders...) is copied, so no desk writes another's.
readonly kLinked='\.(dll|exe|drv|sys|ocx|acm|cpl|tlb|ax|ds|vxd|nls|msstyles|ttf|ttc|fon|otf|dll16|exe16|drv16|mod16|sys16)$'

# The initialised prefix the desks are cloned from, kept between runs; rebuilt when Wine
# or the recipe below changes, or when an earlier build of it did not finish.
readonly kTemplateRecipe=1
make_template() {
  local t=$desks/template screen=$desks/template.screen
  local stamp
  stamp="recipe $kTemplateRecipe, $(wine --version)"
  if [ -f "$t.ready" ] && [ "$(cat "$t.ready")" = "$stamp" ]; then return 0; fi
  echo "desks: initialising the template prefix (once per build tree)"
  rm -rf "$t" "$t.ready" "$t.log" "$screen"
  mkdir -p "$t" "$screen"
  start_screen "$screen" template || return 1
  (
    export WINEPREFIX=$t DISPLAY
    DISPLAY=$(cat "$screen/display")
    bounded $kTemplateWait "$t.log" wineboot -i ||
      fail template "wineboot -i failed or took over $kTemplateWait s" "$t.log" || exit 1
    # Without a window manager every hide would wait ~2 s for a state that never comes.
    bounded 60 "$t.log" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ \
      /d N /f || fail template "reg add Managed=N failed" "$t.log" || exit 1
    bounded 60 "$t.log" wineserver -w ||
      fail template "its wineserver did not end" "$t.log" || exit 1
    grep -qs '"Managed"="N"' "$t/user.reg" ||
      fail template "Managed=N is not in user.reg" "$t.log" || exit 1
    # This Wine does not look into its own font directory; without Wine's "Small Fonts" the
    # dialogs come out in another font's dialog units and their controls overflow.
    if [ -d /usr/share/wine/fonts ]; then
      mkdir -p "$t/drive_c/windows/Fonts"
      cp /usr/share/wine/fonts/* "$t/drive_c/windows/Fonts/"
    fi
  )
  local rc=$?
  stop_desk "$screen"
  [ $rc = 0 ] || return 1
  echo "$stamp" >"$t.ready"
}

clone_prefix() {
  local from=$1 to=$2
  rm -rf "$to"
  cp -al "$from" "$to"
  (cd "$from" && find . -type f -print | grep -Eiv "$kLinked" | tr '\n' '\0' |
    xargs -0 -r cp -p --remove-destination --parents -t "$to")
}

# One desk: its prefix, wineserver and wineboot (its screen is already up).
start_desk() {
  local name=$1 d=$desks/$1
  clone_prefix "$desks/template" "$d/prefix" >>"$d/desk.log" 2>&1 ||
    { fail "$name" "cloning the template failed" "$d/desk.log"; return 1; }
  cat >"$d/env" <<ENV
export WINEPREFIX='$d/prefix'
export DISPLAY='$(cat "$d/display")'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
ENV
  (
    . "$d/env"
    # A persistent server: test processes start in ~40 ms instead of ~3 s.
    bounded $kStopWait "$d/desk.log" wineserver -p ||
      { fail "$name" "wineserver -p did not start" "$d/desk.log"; exit 1; }
    bounded $kBootWait "$d/desk.log" wineboot ||
      { fail "$name" "wineboot failed or took over $kBootWait s" "$d/desk.log"; exit 1; }
    # The desktop stays open for the run, its explorer detached from every test's output.
    setsid wine "$keeper" 'Z:'"$d"'/keeper.ready' </dev/null >>"$d/desk.log" 2>&1 &
    local deadline=$((SECONDS + kBootWait))
    until [ -f "$d/keeper.ready" ]; do
      if [ $SECONDS -ge $deadline ]; then
        fail "$name" "desk-keeper did not open the desktop within $kBootWait s" "$d/desk.log"
        exit 1
      fi
      sleep 0.05
    done
  )
}

stop_desk() {
  local d=$1
  if [ -d "$d/prefix" ]; then
    WINEPREFIX=$d/prefix timeout $kStopWait wineserver -k 2>/dev/null || true
    WINEPREFIX=$d/prefix timeout $kStopWait wineserver -w 2>/dev/null || true
  fi
  if [ -f "$d/xvfb.pid" ]; then
    local pid
    pid=$(cat "$d/xvfb.pid")
    kill "$pid" 2>/dev/null && reap "$pid" $kStopWait
    rm -f "$d/xvfb.pid"
  fi
  rm -f "$d/env"
}

stop_all() {
  [ -d "$desks" ] || return 0
  local d pids=()
  for d in "$desks"/*/; do
    [ "$(basename "$d")" = template ] && continue
    stop_desk "${d%/}" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  rm -f "$desks/resources.json"
  # A desk that wrote into a hard-linked file wrote into every desk: say so loudly.
  if [ -f "$desks/template.ready" ]; then
    local written
    written=$(find "$desks/template" -type f -newer "$desks/template.ready" | head -n 5)
    if [ -n "$written" ]; then
      echo "desks: a test wrote into files that all desks share (template rebuilt next run):" >&2
      echo "$written" | sed 's/^/  /' >&2
      rm -f "$desks/template.ready"
      return 1
    fi
  fi
}

# The resource spec file: `ctest --resource-spec-file`.
write_resources() {
  local desks_n=$1 lanes_n=$2 i
  {
    printf '{\n  "version": { "major": 1, "minor": 0 },\n  "local": [ {\n    "desk": [\n'
    for ((i = 0; i < desks_n; i++)); do
      printf '      { "id": "desk%d", "slots": 1 }%s\n' "$i" "$([ $i -lt $((desks_n - 1)) ] && echo ,)"
    done
    printf '    ],\n    "lane": [\n'
    for ((i = 0; i < lanes_n; i++)); do
      printf '      { "id": "lane%d", "slots": %d }%s\n' "$i" $kLaneSlots \
        "$([ $i -lt $((lanes_n - 1)) ] && echo ,)"
    done
    printf '    ]\n  } ]\n}\n'
  } >"$desks/resources.json"
}

start_all() {
  local count=$1 lanes=$2 t0=$SECONDS
  keeper=$build/bin/desk-keeper.exe
  [ -f "$keeper" ] || { echo "desks: $keeper is not built (make build)" >&2; return 1; }
  stop_all || true
  mkdir -p "$desks"
  local names=(shared) i
  for ((i = 0; i < lanes; i++)); do names+=("lane$i"); done
  for ((i = 0; i < count; i++)); do names+=("desk$i"); done
  for name in "${names[@]}"; do
    rm -rf "$desks/$name"
    mkdir -p "$desks/$name"
  done
  # The screens come up side by side; each is waited for with its own bound.
  local pids=() failed=0
  for name in "${names[@]}"; do
    start_screen "$desks/$name" "$name" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  [ $failed = 0 ] || return 1
  make_template || return 1
  pids=()
  for name in "${names[@]}"; do
    start_desk "$name" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  [ $failed = 0 ] || return 1
  write_resources "$count" "$lanes"
  echo "desks: $count desks, $lanes lanes of $kLaneSlots and a shared one up in" \
    "$((SECONDS - t0)) s ($desks)"
}

usage() {
  echo "usage: desks.sh start|stop|template BUILD_DIR [DESKS [LANES]]" \
    "| run BUILD_DIR [DESKS [LANES]] -- COMMAND... | bare BUILD_DIR DEST | count | capacity" >&2
  exit 2
}

cmd=${1:-}
case $cmd in
count) desk_count; exit 0 ;;
capacity) echo $(($(desk_count) + $(lane_count) * kLaneSlots)); exit 0 ;;
start | stop | run | template | bare) ;;
*) usage ;;
esac
[ $# -ge 2 ] || usage
build=$2
shift 2
bare_dest=
if [ "$cmd" = bare ]; then
  [ $# -eq 1 ] || usage
  bare_dest=$1
  shift
fi
mkdir -p "$build"
build=$(cd "$build" && pwd)
desks=$build/desks
count=
lanes=
if [ $# -gt 0 ] && [ "$1" != -- ]; then count=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != -- ]; then lanes=$1; shift; fi
count=$(desk_count "$count")
lanes=$(lane_count "$lanes")

case $cmd in
template)
  mkdir -p "$desks"
  make_template
  ;;
bare)
  mkdir -p "$desks"
  make_template
  clone_prefix "$desks/template" "$bare_dest"
  if [ -d /usr/share/wine/fonts ]; then
    (cd /usr/share/wine/fonts && for f in *; do rm -f "$bare_dest/drive_c/windows/Fonts/$f"; done)
  fi
  ;;
start)
  start_all "$count" "$lanes" || { stop_all || true; exit 1; }
  ;;
stop)
  stop_all
  ;;
run)
  [ "${1:-}" = -- ] && shift
  [ $# -gt 0 ] || usage
  trap 'stop_all || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  start_all "$count" "$lanes" || exit 1
  export RENOVIX_DESKS_DIR=$desks
  # In the background, so that a signal reaches the traps at once; they end COMMAND (its
  # Wine programs end with their wineservers) and the desks.
  "$@" &
  child=$!
  trap 'kill -TERM $child 2>/dev/null; exit 130' INT
  trap 'kill -TERM $child 2>/dev/null; exit 143' TERM
  rc=0
  wait $child || rc=$?
  trap - INT TERM
  stop_all || rc=1
  trap - EXIT
  exit $rc
  ;;
esac
