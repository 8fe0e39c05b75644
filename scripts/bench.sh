#!/usr/bin/env bash
# Benchmarks, one section each; `make bench` runs them all in order and ends with one
# table of every figure against its peer and goal, all from this run.
#   bench.sh [BUILD_DIR] [SECTION...]
# A new benchmark is a function bench_<name> added to SECTIONS below. Each section
# prints its own heading and figures and adds its rows to the summary with `row`; the
# shared Wine desk (scripts/desks.sh) is up while they run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)
win=$build/win

SECTIONS=(sizes download window launch host_current pass_window pass_hash pass_record
  host_huge pass_small pass_connections pass_placers pack pass_signed resume delta delta_scan
  delta_memory)
if [ $# -gt 0 ]; then SECTIONS=("$@"); fi

RUNS=${BENCH_RUNS:-5}
# A 256 MiB download takes a quarter of a second, and its speed swings by half from one
# to the next on a shared machine: its rounds are cheap, so it has three times as many.
DOWNLOAD_RUNS=${BENCH_DOWNLOAD_RUNS:-$((RUNS * 3))}
summary=$win/bench/summary.tsv
# Where each run's dated record goes (BENCH_RECORDS overrides).
records=${BENCH_RECORDS:-$build/bench}
mkdir -p "$win/bench"
: >"$summary"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One summary row: figure, its value, the peer and its value, the ratio of the two, the
# goal (at most / at least, with the moonshot; "none" for a figure only reported),
# whether the goal is met.
#   row FIGURE VALUE PEER PEER_VALUE RATIO most|least|none [GOAL [MOONSHOT]]
row() {
  awk -v f="$1" -v v="$2" -v p="$3" -v pv="$4" -v r="$5" -v dir="$6" -v g="${7:-}" -v m="${8:-}" 'BEGIN {
    if (dir == "none") { goal = "-"; verdict = "reported" }
    else {
      met = (dir == "most") ? (r <= g) : (r >= g)
      goal = (dir == "most" ? "<= " : ">= ") g (m != "" ? " [" m "]" : "")
      verdict = met ? "met" : "NOT MET"
    }
    printf "%s\t%s\t%s\t%s\t%.2f\t%s\t%s\n", f, v, p, pv, r, goal, verdict
  }' >>"$summary"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }'; }

# Sizes of the Windows deliverables as shipped: stripped, measured on a copy.
bench_sizes() {
  echo "== sizes, stripped (i686-w64-mingw32-strip on a copy)"
  local tmp
  tmp=$(mktemp -d)
  local f
  for f in Renovix.dll RenovixUI.exe renovix-host.exe renovix-list.exe; do
    cp "$win/bin/$f" "$tmp/$f"
    i686-w64-mingw32-strip "$tmp/$f"
    printf '  %-18s %8d bytes  %6.1f KiB\n' "$f" "$(stat -c %s "$tmp/$f")" \
      "$(awk -v s="$(stat -c %s "$tmp/$f")" 'BEGIN { print s / 1024 }')"
  done
  local dll
  dll=$(stat -c %s "$tmp/Renovix.dll")
  echo "  (Renovix.dll carries RenovixUI.exe inside it)"
  row "Renovix.dll with the window program, stripped" \
    "$(awk -v s="$dll" 'BEGIN { printf "%.0f KiB", s / 1024 }')" "budget" "512 KiB" \
    "$(ratio "$dll" $((512 * 1024)))" most 1.00 0.50
  rm -rf "$tmp"
}

# DownloadFile against WinINet under Wine, and native curl as the machine's reference,
# all fetching the same 256 MiB file from the same local nginx.
bench_download() {
  local dir=$win/bench/download
  local size=$((256 * 1024 * 1024))
  echo "== download: 256 MiB from a local nginx, $DOWNLOAD_RUNS rounds, each way once per round in turn"
  "$top/scripts/nginx-fixture.sh" start "$dir" "$size" >/dev/null
  local port
  port=$(cat "$dir/port")
  local url=http://127.0.0.1:$port/f$size
  local md5
  md5=$(cut -d' ' -f1 "$dir/files.md5")

  local speeds=()
  for _ in $(seq "$RUNS"); do
    speeds+=("$(curl -s -o "$dir/curl.bin" -w '%{speed_download}' "$url")")
  done
  rm -f "$dir/curl.bin"
  local curl_mb
  curl_mb=$(printf '%s\n' "${speeds[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
  echo "  reference: native curl (Linux) $curl_mb MB/s"

  local rc=0 out
  out=$(cd "$dir" && "$top/cmake/wine-run.sh" "$win/bench/bench_download.exe" "$url" bench.bin \
    "$DOWNLOAD_RUNS" "$md5") || rc=$?
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  grep -v '^medians ' <<<"$out" || true
  local line ours wininet flushed md5mb
  line=$(grep '^medians ' <<<"$out") || return 1
  ours=$(sed 's/.* ours=\([0-9.]*\).*/\1/' <<<"$line")
  wininet=$(sed 's/.* wininet=\([0-9.]*\).*/\1/' <<<"$line")
  flushed=$(sed 's/.* wininet_flush=\([0-9.]*\).*/\1/' <<<"$line")
  md5mb=$(sed 's/.* ours_md5=\([0-9.]*\).*/\1/' <<<"$line")
  # The ratios are the medians of each round's, not the ratios of the medians.
  local r_flush r_plain r_md5
  r_flush=$(sed 's/.* ratio_flush=\([0-9.]*\).*/\1/' <<<"$line")
  r_plain=$(sed 's/.* ratio_plain=\([0-9.]*\).*/\1/' <<<"$line")
  r_md5=$(sed 's/.* ratio_md5_flush=\([0-9.]*\).*/\1/' <<<"$line")
  row "256 MiB download" "$ours MB/s" "WinINet with the same flush" "$flushed MB/s" \
    "$r_flush" least 1.00 1.20
  row "256 MiB download" "$ours MB/s" "WinINet" "$wininet MB/s" "$r_plain" none
  row "256 MiB download, MD5 checked" "$md5mb MB/s" "WinINet with the same flush" "$flushed MB/s" \
    "$r_md5" none
  return $rc
}

# The same 256 MiB download with the progress window up and without one.
bench_window() {
  local dir=$win/bench/download
  local size=$((256 * 1024 * 1024))
  echo "== progress window: 256 MiB from a local nginx, $DOWNLOAD_RUNS rounds, alternating"
  "$top/scripts/nginx-fixture.sh" start "$dir" "$size" >/dev/null
  local rc=0 out
  out=$(cd "$dir" && "$top/cmake/wine-run.sh" "$win/bench/bench_window.exe" \
    "http://127.0.0.1:$(cat "$dir/port")/f$size" bench.bin "$DOWNLOAD_RUNS") || rc=$?
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  grep -v '^medians ' <<<"$out" || true
  local line with without r
  line=$(grep '^medians ' <<<"$out") || return 1
  with=$(sed 's/.* window=\([0-9.]*\).*/\1/' <<<"$line")
  without=$(sed 's/.* nowindow=\([0-9.]*\).*/\1/' <<<"$line")
  r=$(sed 's/.* ratio=\([0-9.]*\).*/\1/' <<<"$line")
  row "256 MiB download, window up" "$with MB/s" "no window" "$without MB/s" "$r" least 0.90
  return $rc
}

# The progress window's launch: until its window is found, against the fixed wait it
# replaced.
bench_launch() {
  echo "== progress window launch: until the window is found, $RUNS runs each, alternating"
  local out line a b
  out=$("$top/cmake/wine-run.sh" "$win/bench/bench_launch.exe" launch "$RUNS") || return 1
  echo "$out"
  line=$(grep 'median: launch' <<<"$out") || return 1
  a=$(sed 's/.*median: launch \([0-9.]*\) s.*/\1/' <<<"$line")
  b=$(sed 's/.*fixed-wait launch \([0-9.]*\) s.*/\1/' <<<"$line")
  row "Window launch, until its window is up" "$a s" "the fixed 2 s wait" "$b s" \
    "$(ratio "$a" "$b")" none
}

# What a player waits at every game start: renovix-host over a small current game folder,
# with the window, the whole Wine process timed, against a 0.5 s budget.
bench_host_current() {
  local dir=$win/bench/host-current
  echo "== renovix-host, 4 current files, window up, $RUNS runs"
  rm -rf "$dir"
  mkdir -p "$dir/www" "$dir/game"
  for f in a.dat b.dat sub/c.dat d.bin; do
    mkdir -p "$(dirname "$dir/www/$f")"
    head -c 20000 /dev/urandom >"$dir/www/$f"
  done
  cp -a "$dir/www/." "$dir/game/"
  "$(list_tool)" pack "$dir/www" -o "$dir/KVR.S" >/dev/null
  mv "$dir/KVR.S" "$dir/www/KVR.S"
  cp "$win/bin/Renovix.dll" "$win/bin/renovix-host.exe" "$dir/game/"
  cp "$top/assets/Splash.jpg" "$dir/game/Splash.Jpg"
  local url times=() rc=0 t0 t1
  url=$(serve_dir "$dir")
  "$top/cmake/wine-run.sh" "$dir/game/renovix-host.exe" "$url" >/dev/null 2>&1 || rc=1 # warm
  for _ in $(seq "$RUNS"); do
    t0=$(now)
    "$top/cmake/wine-run.sh" "$dir/game/renovix-host.exe" "$url" >/dev/null 2>&1 || rc=1
    t1=$(now)
    times+=("$(elapsed "$t0" "$t1")")
  done
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  local m
  m=$(printf '%s\n' "${times[@]}" | median)
  printf '  %-36s median %s s\n' "renovix-host (Wine)" "$m"
  row "Nothing to do, 4 files, renovix-host with the window" "$m s" "budget" "0.5 s" \
    "$(ratio "$m" 0.5)" most 1.00 0.60
  return $rc
}

# Seconds since the epoch, with fractions.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Serves DIR/www (already filled) from the nginx fixture; prints the base URL.
serve_dir() {
  "$top/scripts/nginx-fixture.sh" start "$1" 1 >/dev/null
  echo "http://127.0.0.1:$(cat "$1/port")/"
}

# The list tool as publishers run it: the Linux release build the archive ships, without
# the sanitizers of the test tree.
list_tool() {
  cmake --build "$win" --target renovix_linux_tool >/dev/null
  echo "$win/linux-tool/src/tools/renovix-list/renovix-list"
}

# One update pass over GAME_DIR without a window, signed when given a public key; prints
# its seconds, fails when it failed.
#   run_pass GAME_DIR BASE_URL [PUBLIC_KEY]
run_pass() {
  local out
  out=$("$top/cmake/wine-run.sh" "$win/bench/bench_pass.exe" ${PASS_RECORD:+--record} "Z:$1/" \
    "$2" ${3:+"$3"}) || return 1
  sed -n 's/^seconds=\([0-9.]*\) ok=1.*/\1/p' <<<"$out"
}

# A pass over many small current files with the window up (its texts paced, and every
# status sent as before) and without one.
bench_pass_window() {
  local count=${BENCH_WINDOW_ENTRIES:-20000}
  local dir=$win/bench/pass-window
  echo "== pass over $count current files with the window, $RUNS runs each, alternating"
  if [ "$(find "$dir/game" -name 'c*' 2>/dev/null | wc -l)" != "$count" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/www" "$dir/game"
    (cd "$dir/game" && seq -w 1 "$count" | sed 's/^/c/' | xargs -n 1000 sh -c \
      'for f; do printf "the same few bytes" >"$f"; done' sh)
  fi
  rm -f "$dir/www/KVR.S"
  "$(list_tool)" pack "$dir/game" -o "$dir/www/KVR.S" >/dev/null
  local url rc=0 out line a c
  url=$(serve_dir "$dir")
  out=$("$top/cmake/wine-run.sh" "$win/bench/bench_launch.exe" pass "Z:$dir/game/" "$url" \
    "$RUNS") || rc=1
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  echo "$out"
  line=$(grep 'median: paced' <<<"$out") || return 1
  a=$(sed 's/.*median: paced \([0-9.]*\) s.*/\1/' <<<"$line")
  c=$(sed 's/.*no window \([0-9.]*\) s.*/\1/' <<<"$line")
  row "$count current entries, window up" "$a s" "no window" "$c s" "$(ratio "$a" "$c")" \
    most 1.30
  return $rc
}

# Medians of two lists of seconds, printed, and their summary row.
#   report FIGURE NAME_A NAME_B GOAL MOONSHOT "a values" "b values"
report() {
  local a b
  a=$(printf '%s\n' $6 | median)
  b=$(printf '%s\n' $7 | median)
  printf '  %-36s median %s s\n' "$2" "$a"
  printf "    (runs: %s)\n" "$6"
  printf '  %-36s median %s s\n' "$3" "$b"
  printf "    (runs: %s)\n" "$7"
  row "$1" "$a s" "$3" "$b s" "$(ratio "$a" "$b")" most "$4" "$5"
}

# 2,000 files of 512 KiB (1 GiB), made once.
make_release() {
  local dir=$1 count=2000 size=536871
  mkdir -p "$dir/www" "$dir/game"
  if [ "$(find "$dir/www" -name 'f*' | wc -l)" != "$count" ]; then
    rm -rf "$dir/www" "$dir/game"
    mkdir -p "$dir/www" "$dir/game"
    for i in $(seq -w 1 "$count"); do head -c "$size" /dev/urandom >"$dir/www/f$i"; done
    cp -al "$dir/www/." "$dir/game/"
  fi
}

time_md5sum() {
  local t0 t1
  t0=$(now)
  (cd "$1" && find . -type f -name 'f*' -print0 | xargs -0 md5sum >/dev/null)
  t1=$(now)
  elapsed "$t0" "$t1"
}

# A pass with nothing to do over 2,000 files (1 GiB) against md5sum over the same files.
bench_pass_hash() {
  local dir=$win/bench/pass-hash
  echo "== pass with nothing to do: 2000 files, 1 GiB, $RUNS runs each, alternating"
  make_release "$dir"
  rm -f "$dir/www/KVR.S"
  "$(list_tool)" pack "$dir/game" -o "$dir/www/KVR.S" >/dev/null
  local url
  url=$(serve_dir "$dir")
  local passes=() sums=() rc=0
  (cd "$dir/game" && find . -type f -print0 | xargs -0 cat >/dev/null) # warm the page cache
  for _ in $(seq "$RUNS"); do
    sums+=("$(time_md5sum "$dir/game")")
    passes+=("$(run_pass "$dir/game" "$url")") || rc=1
  done
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  echo "  (the pass runs without a window, so without its fixed waits)"
  report "No-change pass, 2,000 files, 1 GiB" "pass (Wine)" "md5sum (Linux)" 0.60 0.30 \
    "${passes[*]}" "${sums[*]}"
  return $rc
}

# A start with nothing to do over 20,000 files of 512 KiB (10 GiB), keeping the folder's
# record of hashed files, against the same pass without the record. The files are sparse:
# the pass without the record reads 10 GiB of zeros from the page cache's zero pages, never
# the disk, so its time is the least a real game folder's could be.
bench_pass_record() {
  local dir=$win/bench/pass-record count=20000 size=$((512 * 1024))
  echo "== start with nothing to do: $count files, 10 GiB, with the file record and without, $RUNS runs each, alternating"
  mkdir -p "$dir/www" "$dir/game"
  if [ "$(find "$dir/game" -name 'r*' | wc -l)" != "$count" ]; then
    rm -rf "$dir/game"
    mkdir -p "$dir/game"
    (cd "$dir/game" && seq -w 1 "$count" | sed 's/^/r/' | xargs truncate -s "$size")
  fi
  rm -f "$dir/www/KVR.S" "$dir/game/KVR.S.record"
  "$(list_tool)" pack "$dir/game" -o "$dir/www/KVR.S" >/dev/null
  local url
  url=$(serve_dir "$dir")
  local with=() without=() rc=0
  PASS_RECORD=1 run_pass "$dir/game" "$url" >/dev/null || rc=1 # writes the record
  [ -s "$dir/game/KVR.S.record" ] || { echo "  no record was written" >&2; rc=1; }
  for _ in $(seq "$RUNS"); do
    without+=("$(run_pass "$dir/game" "$url")") || rc=1
    with+=("$(PASS_RECORD=1 run_pass "$dir/game" "$url")") || rc=1
  done
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  echo "  (the passes run without a window; the record: $(stat -c %s "$dir/game/KVR.S.record") bytes)"
  report "No-change start, 20,000 files, 10 GiB, with the record" "with the record (Wine)" \
    "the same pass without it (Wine)" 0.05 0.01 "${with[*]}" "${without[*]}"
  return $rc
}

# The pids below PID, all generations.
descendants() {
  local p
  for p in $(pgrep -P "$1"); do
    echo "$p"
    descendants "$p"
  done
}

# renovix-host from GAME over URL under Wine: prints its seconds and the peak resident
# memory of its Windows process in MiB (VmHWM, read from /proc while it runs).
host_peak() {
  local game=$1 url=$2 t0 t1 runner pid kib peak=0
  t0=$(now)
  "$top/cmake/wine-run.sh" "$game/renovix-host.exe" "$url" >/dev/null 2>&1 &
  runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    # wine-run.sh execs Wine, which becomes the Windows process: the runner itself.
    for pid in "$runner" $(descendants "$runner"); do
      grep -qa 'renovix-host' "/proc/$pid/cmdline" 2>/dev/null || continue
      kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
      if [ -n "$kib" ] && [ "$kib" -gt "$peak" ]; then peak=$kib; fi
    done
    sleep 0.1
  done
  wait "$runner" || return 1
  t1=$(now)
  [ "$peak" -gt 0 ] || { echo "  no peak memory read for renovix-host" >&2; return 1; }
  echo "$(elapsed "$t0" "$t1") $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
}

# 100,000 current small files (the tree of the 100,000-entry test, 1,000 folders of 100),
# renovix-host with the window: the whole run and the host process's peak memory, with the
# library as built and with one built with the file record (whose record a first run wrote).
bench_host_huge() {
  local dir=$win/bench/host-huge runs=${BENCH_HUGE_RUNS:-3}
  echo "== renovix-host over 100,000 current files, window up, $runs runs each, alternating"
  if [ "$(find "$dir/game" -name '*.dat' 2>/dev/null | wc -l)" != 100000 ]; then
    python3 "$top/tests/e2e/make-huge-tree.py" make "$dir" >/dev/null
  fi
  mkdir -p "$dir/www"
  rm -f "$dir/www/KVR.S" "$dir/game/KVR.S.record" "$dir/game/Renovix.dll"
  "$(list_tool)" pack "$dir/game" -o "$dir/www/KVR.S" >/dev/null 2>&1
  cp "$win/bin/renovix-host.exe" "$dir/game/"
  cp "$top/assets/Splash.jpg" "$dir/game/Splash.Jpg"
  local url rc=0 line
  url=$(serve_dir "$dir")
  local secs=() peaks=() rsecs=() rpeaks=()
  cp "$win/bench/record/Renovix.dll" "$dir/game/Renovix.dll"
  host_peak "$dir/game" "$url" >/dev/null || rc=1 # writes the record
  [ -s "$dir/game/KVR.S.record" ] || { echo "  no record was written" >&2; rc=1; }
  for _ in $(seq "$runs"); do
    cp "$win/bin/Renovix.dll" "$dir/game/Renovix.dll"
    line=$(host_peak "$dir/game" "$url") || rc=1
    secs+=("${line% *}")
    peaks+=("${line#* }")
    cp "$win/bench/record/Renovix.dll" "$dir/game/Renovix.dll"
    line=$(host_peak "$dir/game" "$url") || rc=1
    rsecs+=("${line% *}")
    rpeaks+=("${line#* }")
  done
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  local s r p rp
  s=$(printf '%s\n' "${secs[@]}" | median)
  r=$(printf '%s\n' "${rsecs[@]}" | median)
  p=$(printf '%s\n' "${peaks[@]}" | median)
  rp=$(printf '%s\n' "${rpeaks[@]}" | median)
  printf '  %-36s median %s s, peak %s MiB (runs: %s; %s)\n' "without the record" "$s" "$p" \
    "${secs[*]}" "${peaks[*]}"
  printf '  %-36s median %s s, peak %s MiB (runs: %s; %s)\n' "with the record" "$r" "$rp" \
    "${rsecs[*]}" "${rpeaks[*]}"
  row "100,000 current files, renovix-host, peak memory" "$p MiB" "budget" "48 MiB" \
    "$(ratio "$p" 48)" most 1.00 0.67
  row "100,000 current files, renovix-host with the record, peak memory" "$rp MiB" "budget" \
    "48 MiB" "$(ratio "$rp" 48)" most 1.00 0.67
  row "100,000 current files, renovix-host with the record" "$r s" "the same without it" \
    "$s s" "$(ratio "$r" "$s")" most 0.10
  return $rc
}

# 500 small outdated files fetched by one pass against curl fetching the same URLs, one
# connection each.
bench_pass_small() {
  local dir=$win/bench/pass-small count=500 size=4096
  echo "== pass fetching $count files of 4 KiB, $RUNS runs each, alternating"
  rm -rf "$dir"
  mkdir -p "$dir/www" "$dir/game" "$dir/curl"
  for i in $(seq -w 1 "$count"); do head -c "$size" /dev/urandom >"$dir/www/s$i"; done
  "$(list_tool)" pack "$dir/www" -o "$dir/KVR.S" >/dev/null
  mv "$dir/KVR.S" "$dir/www/KVR.S"
  local url
  url=$(serve_dir "$dir")
  local args=()
  for i in $(seq -w 1 "$count"); do args+=(-o "$dir/curl/s$i" "${url}s$i"); done
  local passes=() curls=() rc=0
  for _ in $(seq "$RUNS"); do
    local t0 t1
    rm -f "$dir/curl/"*
    t0=$(now)
    curl -s -H 'Connection: close' "${args[@]}"
    t1=$(now)
    curls+=("$(elapsed "$t0" "$t1")")
    rm -f "$dir/game/"*
    passes+=("$(run_pass "$dir/game" "$url")") || rc=1
  done
  [ "$(ls "$dir/game" | grep -c '^s')" = "$count" ] || { echo "  pass did not fetch every file" >&2; rc=1; }
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  report "500 outdated 4 KiB files" "pass (Wine)" "curl, one connection each (Linux)" 2.00 1.00 \
    "${passes[*]}" "${curls[*]}"
  return $rc
}

# 2,000 missing files of 16 KiB from a server that answers each request 20 ms after it
# came, as a distant one would: the pass on its kFetchConnections connections against the
# same pass on one, rounds alternating.
bench_pass_connections() {
  local dir=$win/bench/pass-connections count=2000 size=16384 runs=${BENCH_CONNECTION_RUNS:-3}
  echo "== pass fetching $count files of 16 KiB, each answer delayed 20 ms: 4 connections and 1, $runs runs each"
  if [ "$(find "$dir/www" -name 'm*' 2>/dev/null | wc -l)" != "$count" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/www"
    for i in $(seq -w 1 "$count"); do head -c "$size" /dev/urandom >"$dir/www/m$i"; done
    "$(list_tool)" pack "$dir/www" -o "$dir/KVR.S" >/dev/null
    mv "$dir/KVR.S" "$dir/www/KVR.S"
  fi
  rm -f "$dir/port"
  python3 "$top/bench/delay_server.py" "$dir/www" 20 "$dir/port" &
  local server=$! rc=0 four=() one=() n out
  for _ in $(seq 50); do [ -s "$dir/port" ] && break; sleep 0.1; done
  local url="http://127.0.0.1:$(cat "$dir/port")/"
  for _ in $(seq "$runs"); do
    for n in 4 1; do
      rm -rf "$dir/game" && mkdir -p "$dir/game"
      out=$("$top/cmake/wine-run.sh" "$win/bench/bench_pass.exe" --connections "$n" \
        "Z:$dir/game/" "$url" | sed -n 's/^seconds=\([0-9.]*\) ok=1.*/\1/p') || rc=1
      [ -n "$out" ] || { echo "  the pass on $n connections failed" >&2; rc=1; out=0; }
      case $n in 4) four+=("$out") ;; 1) one+=("$out") ;; esac
    done
  done
  [ "$(ls "$dir/game" | grep -c '^m')" = "$count" ] || { echo "  pass did not fetch every file" >&2; rc=1; }
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  report "2,000 files of 16 KiB, each answer delayed 20 ms" "4 connections" "1 connection" \
    0.33 "" "${four[*]}" "${one[*]}"
  return $rc
}

# 100 outdated files of 256 KiB: the pass with its placer threads flushing them side by
# side, against one placer and against none (the pass's own thread flushes each), rounds
# alternating. Under Wine a flush is an fsync.
bench_pass_placers() {
  local dir=$win/bench/pass-placers count=100 size=262144
  echo "== pass over $count outdated files of 256 KiB: 4, 1 and 0 placers, $RUNS runs each"
  rm -rf "$dir"
  mkdir -p "$dir/www" "$dir/old" "$dir/game"
  for i in $(seq -w 1 "$count"); do
    head -c "$size" /dev/urandom >"$dir/www/p$i"
    head -c "$size" /dev/urandom >"$dir/old/p$i"
  done
  "$(list_tool)" pack "$dir/www" -o "$dir/KVR.S" >/dev/null
  mv "$dir/KVR.S" "$dir/www/KVR.S"
  local url rc=0 four=() one=() none=() n out
  url=$(serve_dir "$dir")
  for _ in $(seq "$RUNS"); do
    for n in 4 1 0; do
      rm -rf "$dir/game" && cp -r "$dir/old" "$dir/game"
      out=$("$top/cmake/wine-run.sh" "$win/bench/bench_pass.exe" --placers "$n" "Z:$dir/game/" \
        "$url" | sed -n 's/^seconds=\([0-9.]*\) ok=1.*/\1/p') || rc=1
      [ -n "$out" ] || { echo "  the pass with $n placers failed" >&2; rc=1; out=0; }
      case $n in 4) four+=("$out") ;; 1) one+=("$out") ;; 0) none+=("$out") ;; esac
    done
  done
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  report "100 outdated 256 KiB files, 4 placers" "4 placers" "1 placer" 1.00 0.80 \
    "${four[*]}" "${one[*]}"
  report "100 outdated 256 KiB files, 4 placers vs none" "4 placers" "no placer (the pass's thread)" \
    1.00 0.80 "${four[*]}" "${none[*]}"
  return $rc
}

# renovix-list pack over the same 2,000 files against md5sum over them.
bench_pack() {
  local dir=$win/bench/pass-hash
  echo "== pack: 2000 files, 1 GiB, $RUNS runs each, alternating"
  make_release "$dir"
  local tool packs=() sums=() t0 t1
  tool=$(list_tool)
  (cd "$dir/game" && find . -type f -print0 | xargs -0 cat >/dev/null)
  for _ in $(seq "$RUNS"); do
    sums+=("$(time_md5sum "$dir/game")")
    t0=$(now)
    "$tool" pack "$dir/game" -o "$dir/pack.S" >/dev/null 2>&1
    t1=$(now)
    packs+=("$(elapsed "$t0" "$t1")")
  done
  rm -f "$dir/pack.S"
  echo "  ($(nproc) cores)"
  report "renovix-list pack, 2,000 files, 1 GiB" "renovix-list pack (Linux)" "md5sum (Linux)" \
    0.50 "" "${packs[*]}" "${sums[*]}"
}

# The same release fetched by a signed pass and an unsigned one: 100 outdated files of
# 1 MiB. The signed pass also fetches and checks the manifest and takes every body's
# SHA-256 beside its MD5. From a local nginx the bodies arrive at memory speed, so the
# SHA-256 shows in full: on the CPU's SHA instructions where it has them (the summary says
# which), else libsodium's portable C at a third of MD5's speed on i686.
bench_pass_signed() {
  local dir=$win/bench/pass-signed count=100 size=$((1024 * 1024))
  echo "== signed pass against the unsigned pass: $count files of 1 MiB fetched, $RUNS runs each, alternating"
  rm -rf "$dir/www" "$dir/game"
  mkdir -p "$dir/www" "$dir/game"
  for i in $(seq -w 1 "$count"); do head -c "$size" /dev/urandom >"$dir/www/m$i"; done
  [ -f "$dir/keys/release.key" ] || "$(list_tool)" keygen -o "$dir/keys" >/dev/null
  "$(list_tool)" pack "$dir/www" -o "$dir/KVR.S" --sign-key "$dir/keys/release.key" >/dev/null
  mv "$dir/KVR.S" "$dir/KVR.S.sig" "$dir/www/"
  local url key
  url=$(serve_dir "$dir")
  key=$(cat "$dir/keys/release.pub")
  local signed=() unsigned=() rc=0
  for _ in $(seq "$RUNS"); do
    rm -f "$dir/game/"*
    unsigned+=("$(run_pass "$dir/game" "$url")") || rc=1
    rm -f "$dir/game/"*
    signed+=("$(run_pass "$dir/game" "$url" "$key")") || rc=1
  done
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  local sha=libsodium
  grep -qw sha_ni /proc/cpuinfo && sha="SHA instructions"
  echo "  (SHA-256 here: $sha)"
  # Each round's own ratio (the two passes ran one after the other): how much of the spread
  # is the machine's, moving both.
  local rounds=() i
  for i in "${!signed[@]}"; do rounds+=("$(ratio "${signed[$i]}" "${unsigned[$i]}")"); done
  echo "  each round, signed / unsigned: ${rounds[*]} (median $(printf '%s\n' "${rounds[@]}" | median))"
  report "Signed pass, 100 files of 1 MiB" "signed pass (Wine)" "unsigned pass (Wine)" 1.20 1.05 \
    "${signed[*]}" "${unsigned[*]}"
  return $rc
}

# Bytes nginx sent for requests logged after line SKIP of DIR's access log (the combined
# format's $body_bytes_sent).
sent_since() { awk -v skip="$2" 'NR > skip { s += $10 } END { print s + 0 }' "$1/logs/access.log"; }
log_lines() { wc -l <"$1/logs/access.log"; }

# A new release of one 256 MiB archive against an old copy, by blocks: the bytes a pass
# receives (the list, the index and the ranges), and the same patch over a link held to
# 100 Mbit/s against a whole download over it.
bench_delta() {
  local dir=$win/bench/delta size=$((256 * 1024 * 1024)) piece=65536
  echo "== changed blocks: one file of 256 MiB, a pass over an old copy"
  rm -rf "$dir"
  mkdir -p "$dir/www" "$dir/game" "$dir/old"
  head -c "$size" /dev/urandom >"$dir/www/big.pak"
  # 1% changed: 40 pieces of 64 KiB at scattered offsets (the old copy has other bytes).
  cp "$dir/www/big.pak" "$dir/old/scattered"
  python3 - "$dir/old/scattered" "$size" "$piece" <<'PY'
import os, random, sys
path, size, piece = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(22)
with open(path, "r+b") as f:
    for slot in rng.sample(range(size // piece // 4), 40):
        f.seek(slot * 4 * piece + rng.randrange(3 * piece))
        f.write(os.urandom(piece))
PY
  # 1 MiB inserted near the start of the new file: the old copy lacks it.
  { head -c $((3 * 1024 * 1024)) "$dir/www/big.pak"; tail -c +$((4 * 1024 * 1024 + 1)) "$dir/www/big.pak"; } >"$dir/old/inserted"
  "$(list_tool)" pack "$dir/www" -o "$dir/www/KVR.S" >/dev/null
  local url rc=0
  url=$(serve_dir "$dir")
  local kind skip got t
  for kind in scattered inserted; do
    cp "$dir/old/$kind" "$dir/game/big.pak"
    skip=$(log_lines "$dir")
    t=$(run_pass "$dir/game" "$url") || rc=1
    cmp -s "$dir/game/big.pak" "$dir/www/big.pak" || { echo "  $kind: the file differs"; rc=1; }
    got=$(sent_since "$dir" "$skip")
    printf '  %-36s %s bytes received, %s s\n' "$kind" "$got" "$t"
    eval "got_$kind=$got"
  done
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  row "256 MiB file, 1% changed in 40 pieces: received" "$got_scattered B" "the file's size" \
    "$size B" "$(ratio "$got_scattered" "$size")" most 0.03 0.015
  row "256 MiB file, 1 MiB inserted near the start: received" "$got_inserted B" \
    "the file's size" "$size B" "$(ratio "$got_inserted" "$size")" most 0.02 0.01

  echo "== the scattered patch over 100 Mbit/s (nginx limit_rate 12500k) against a whole download"
  "$top/scripts/nginx-fixture.sh" start "$dir" --root "$dir/www" --rate 12500k >/dev/null
  url="http://127.0.0.1:$(cat "$dir/port")/"
  local patch whole
  cp "$dir/old/scattered" "$dir/game/big.pak"
  patch=$(run_pass "$dir/game" "$url") || rc=1
  rm -f "$dir/game/big.pak"
  whole=$(run_pass "$dir/game" "$url") || rc=1
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  printf '  %-36s %s s\n  %-36s %s s\n' "patch by blocks" "$patch" "whole download" "$whole"
  row "The same patch over 100 Mbit/s: speed" "$patch s" "a whole download" "$whole s" \
    "$(ratio "$whole" "$patch")" least 10 20
  return $rc
}

# The scan of an old copy with nothing in common, against one MD5 pass over it (Wine, in
# memory, the library's code).
bench_delta_scan() {
  echo "== scan of an old copy that matches nothing: 256 MiB in memory, $RUNS runs"
  local out scan md5 r
  out=$("$top/cmake/wine-run.sh" "$win/bench/bench_scan.exe" 256 "$RUNS") || return 1
  echo "  $out"
  scan=$(sed 's/.*scan=\([0-9.]*\).*/\1/' <<<"$out")
  md5=$(sed 's/.*md5=\([0-9.]*\).*/\1/' <<<"$out")
  r=$(sed 's/.*ratio=\([0-9.]*\).*/\1/' <<<"$out")
  row "Scan of an old copy, nothing matching" "$scan s" "one MD5 pass over it" "$md5 s" "$r" \
    most 1.5 1.0
}

# The host's peak memory while a 4 GiB file (sparse, a few random pieces) with an index is
# brought up to date by blocks: a change in its last megabyte.
bench_delta_memory() {
  local dir=$win/bench/delta-memory size=$((4 * 1024 * 1024 * 1024))
  echo "== peak memory of the pass: a 4 GiB file with an index, one change near its end"
  rm -rf "$dir"
  mkdir -p "$dir/www" "$dir/game"
  truncate -s "$size" "$dir/www/huge.pak"
  local at
  for at in 0 1000 2049 3000 4095; do
    head -c 4096 /dev/urandom | dd of="$dir/www/huge.pak" bs=1M seek="$at" conv=notrunc status=none
  done
  cp --sparse=always "$dir/www/huge.pak" "$dir/game/huge.pak"
  head -c 4096 /dev/urandom | dd of="$dir/www/huge.pak" bs=4096 seek=$((size / 4096 - 100)) \
    conv=notrunc status=none
  "$(list_tool)" pack "$dir/www" -o "$dir/www/KVR.S" >/dev/null
  local url rc=0 kib
  url=$(serve_dir "$dir")
  kib=$( { /usr/bin/time -f 'maxrss=%M' "$top/cmake/wine-run.sh" "$win/bench/bench_pass.exe" \
    "Z:$dir/game/" "$url" >/dev/null; } 2>&1 | sed -n 's/^maxrss=//p') || rc=1
  cmp -s "$dir/game/huge.pak" "$dir/www/huge.pak" || { echo "  the file differs"; rc=1; }
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  rm -rf "$dir"
  printf '  peak resident memory of the pass (Wine process): %s KiB\n' "$kib"
  row "Host peak memory, 4 GiB file with an index" "$((kib / 1024)) MiB" "budget" "64 MiB" \
    "$(ratio "$kib" 65536)" most 1.00
  return $rc
}

# The summary, one row per figure, from this run only.
print_summary() {
  echo "== summary (this run; ratios are figure / peer)"
  awk -F'\t' '{ printf "  %-46s %-12s %-34s %-12s %6s  %-16s %s\n", $1, $2, $3, $4, $5, $6, $7 }
    BEGIN { printf "  %-46s %-12s %-34s %-12s %6s  %-16s %s\n", "figure", "value", "peer", "peer value", "ratio", "goal [moonshot]", "" }' \
    "$summary"
}

# The run's own dated record: what ran where, then the summary as a Markdown table. Each
# run keeps its file (bench-<UTC time>.md) and latest.md is the newest; they stay in the
# build tree, and docs/benchmarks.md says how to read them.
#   write_record STEAL_PERCENT
write_record() {
  local stamp file
  stamp=$(date -u +%Y%m%dT%H%M%SZ)
  mkdir -p "$records"
  file=$records/bench-$stamp.md
  {
    echo "# make bench, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "- code: $(git -C "$top" describe --always --dirty 2>/dev/null || echo unknown)"
    echo "- machine: $(nproc) cores; $(wine --version 2>/dev/null || echo 'Wine unknown') under Xvfb"
    echo "- runs: $RUNS per figure, $DOWNLOAD_RUNS rounds for the 256 MiB downloads; medians"
    echo "- sections: ${SECTIONS[*]}"
    echo "- CPU time the host of this machine took during the run: $1% of what it ran"
    echo
    echo "| Figure | Value | Peer | Peer value | Ratio | Goal [moonshot] | |"
    echo "|---|---|---|---|---|---|---|"
    awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }' "$summary"
  } >"$file"
  cp "$file" "$records/latest.md"
  echo "  (this run's record: $file, also $records/latest.md)"
}

# Resumed downloads, the bytes they take against the file's size: a 64 MiB body that the
# server cuts ten times in one pass, and a 256 MiB download whose host is killed at about
# half, then the next pass (nginx held to 200 MB/s, so that half is there to be caught).
bench_resume() {
  local dir=$win/bench/resume
  rm -rf "$dir"
  mkdir -p "$dir/cut" "$dir/cut-game" "$dir/kill-game"
  local size=$((64 * 1024 * 1024))
  echo "== resume: a 64 MiB body cut 10 times, one pass; a 256 MiB download killed at half, next pass"
  head -c "$size" /dev/urandom >"$dir/cut/f64"
  local md5
  md5=$(md5sum "$dir/cut/f64" | cut -d' ' -f1)
  python3 "$top/scripts/cutting-server.py" "$dir/cut" "$dir/cut/f64" 10 &
  local server=$!
  for _ in $(seq 50); do [ -s "$dir/cut/port" ] && break; sleep 0.1; done
  local rc=0 out
  out=$(cd "$dir" && "$top/cmake/wine-run.sh" "$win/bench/bench_resume.exe" \
    "http://127.0.0.1:$(cat "$dir/cut/port")/f64" cut-game f64.bin "$md5") || rc=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  echo "  cut ten times: $out"
  local sent
  sent=$(cat "$dir/cut/sent" 2>/dev/null || echo 0)
  grep -q 'result=0 ' <<<"$out" || { echo "  the cut download failed" >&2; rc=1; }
  row "64 MiB body cut 10 times, one pass: bytes received" "$sent" "the file's size" "$size" \
    "$(ratio "$sent" "$size")" most 1.05

  local big=$((256 * 1024 * 1024))
  "$top/scripts/nginx-fixture.sh" start "$dir/nginx" --rate 200m "$big" >/dev/null
  local url=http://127.0.0.1:$(cat "$dir/nginx/port")/f$big
  md5=$(cut -d' ' -f1 "$dir/nginx/files.md5")
  out=$(cd "$dir" && "$top/cmake/wine-run.sh" "$win/bench/bench_resume.exe" "$url" kill-game \
    f.bin "$md5" $((big / 2)) || true)
  echo "  first pass: $out"
  out=$(cd "$dir" && "$top/cmake/wine-run.sh" "$win/bench/bench_resume.exe" "$url" kill-game \
    f.bin "$md5") || rc=$?
  echo "  next pass: $out"
  "$top/scripts/nginx-fixture.sh" stop "$dir/nginx" >/dev/null
  local next
  next=$(awk -v u="/f$big" '$7 == u { b = $10 } END { print b + 0 }' "$dir/nginx/logs/access.log")
  row "256 MiB download, host killed at about half, next pass: bytes received" "$next" \
    "the file's size" "$big" "$(ratio "$next" "$big")" most 0.55
  rm -rf "$dir/cut/f64" "$dir/cut-game" "$dir/kill-game" "$dir/nginx/www"
  return $rc
}

# The machine's CPU time so far, busy and stolen (by the host of a virtual machine), in
# ticks: what the run's figures had of the machine.
cpu_ticks() { awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8, $9 }' /proc/stat; }
# The share of the machine's CPU time that its host took since `cpu_ticks` gave $1, in
# percent with one decimal.
steal_percent() {
  read -r busy0 steal0 <<<"$1"
  read -r busy1 steal1 <<<"$(cpu_ticks)"
  awk -v b=$((busy1 - busy0)) -v s=$((steal1 - steal0)) 'BEGIN {
    printf "%.1f", (b + s > 0 ? 100 * s / (b + s) : 0) }'
}

"$top/scripts/desks.sh" start "$win" 0 0
trap '"$top/scripts/desks.sh" stop "$win"' EXIT
rc=0
ticks=$(cpu_ticks)
for s in "${SECTIONS[@]}"; do
  "bench_$s" || rc=1
done
steal=$(steal_percent "$ticks")
print_summary
echo "  CPU time the host took from this machine during the run: $steal% of what it ran"
write_record "$steal"
exit $rc
