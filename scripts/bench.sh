#!/usr/bin/env bash
# Benchmarks, one section each; `make bench` runs them all in order.
#   bench.sh [BUILD_DIR] [SECTION...]
# A new benchmark is a function bench_<name> added to SECTIONS below. Each section
# prints its own heading and figures; the shared Wine desk (scripts/desks.sh) is up while
# they run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)
win=$build/win

SECTIONS=(download window launch pass_window pass_hash pass_small pass_signed)
if [ $# -gt 0 ]; then SECTIONS=("$@"); fi

RUNS=${BENCH_RUNS:-5}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# DownloadFile against WinINet under Wine, and native curl as the machine's reference,
# all fetching the same 256 MiB file from the same local nginx.
bench_download() {
  local dir=$win/bench/download
  local size=$((256 * 1024 * 1024))
  echo "== download: 256 MiB from a local nginx, $RUNS runs each, alternating"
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

  local rc=0
  (cd "$dir" && "$top/cmake/wine-run.sh" "$win/bench/bench_download.exe" "$url" bench.bin \
    "$RUNS" "$md5") || rc=$?
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  return $rc
}

# The same 256 MiB download with the progress window up and without one.
bench_window() {
  local dir=$win/bench/download
  local size=$((256 * 1024 * 1024))
  echo "== progress window: 256 MiB from a local nginx, $RUNS runs each, alternating"
  "$top/scripts/nginx-fixture.sh" start "$dir" "$size" >/dev/null
  local rc=0
  (cd "$dir" && "$top/cmake/wine-run.sh" "$win/bench/bench_window.exe" \
    "http://127.0.0.1:$(cat "$dir/port")/f$size" bench.bin "$RUNS") || rc=$?
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  return $rc
}

# The progress window's launch: until its window is found, against the fixed wait it
# replaced.
bench_launch() {
  echo "== progress window launch: until the window is found, $RUNS runs each, alternating"
  "$top/cmake/wine-run.sh" "$win/bench/bench_launch.exe" launch "$RUNS"
}

# Seconds since the epoch, with fractions.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Serves DIR/www (already filled) from the nginx fixture; prints the base URL.
serve_dir() {
  "$top/scripts/nginx-fixture.sh" start "$1" 1 >/dev/null
  echo "http://127.0.0.1:$(cat "$1/port")/"
}

list_tool() { find "$build/native" -type f -name renovix-list -perm -u+x | head -n 1; }

# One update pass over GAME_DIR without a window, signed when given a public key; prints
# its seconds, fails when it failed.
#   run_pass GAME_DIR BASE_URL [PUBLIC_KEY]
run_pass() {
  local out
  out=$("$top/cmake/wine-run.sh" "$win/bench/bench_pass.exe" "Z:$1/" "$2" ${3:+"$3"}) || return 1
  sed -n 's/^seconds=\([0-9.]*\) ok=1.*/\1/p' <<<"$out"
}

# Medians of two lists of seconds and their ratio against a goal.
#   report NAME_A NAME_B GOAL "a values" "b values"
report() {
  local a b
  a=$(printf '%s\n' $4 | median)
  b=$(printf '%s\n' $5 | median)
  printf '  %-34s median %s s\n' "$1" "$a" "$2" "$b"
  awk -v a="$a" -v b="$b" -v n="$1 / $2" -v g="$3" \
    'BEGIN { printf "  ratio %-28s %.2f (goal at most %s)\n", n, a / b, g }'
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
  local url rc=0
  url=$(serve_dir "$dir")
  "$top/cmake/wine-run.sh" "$win/bench/bench_launch.exe" pass "Z:$dir/game/" "$url" "$RUNS" || rc=1
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  return $rc
}

# A pass with nothing to do over 2,000 files (1 GiB) against md5sum over the same files.
bench_pass_hash() {
  local dir=$win/bench/pass-hash count=2000 size=536871
  echo "== pass with nothing to do: $count files, 1 GiB, $RUNS runs each, alternating"
  mkdir -p "$dir/www" "$dir/game"
  if [ "$(find "$dir/www" -name 'f*' | wc -l)" != "$count" ]; then
    rm -rf "$dir/www" "$dir/game"
    mkdir -p "$dir/www" "$dir/game"
    for i in $(seq -w 1 "$count"); do head -c "$size" /dev/urandom >"$dir/www/f$i"; done
    cp -al "$dir/www/." "$dir/game/"
  fi
  rm -f "$dir/www/KVR.S"
  "$(list_tool)" pack "$dir/game" -o "$dir/www/KVR.S" >/dev/null
  local url
  url=$(serve_dir "$dir")
  local passes=() sums=() rc=0
  (cd "$dir/game" && find . -type f -print0 | xargs -0 cat >/dev/null) # warm the page cache
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(now)
    (cd "$dir/game" && find . -type f -name 'f*' -print0 | xargs -0 md5sum >/dev/null)
    t1=$(now)
    sums+=("$(elapsed "$t0" "$t1")")
    passes+=("$(run_pass "$dir/game" "$url")") || rc=1
  done
  "$top/scripts/nginx-fixture.sh" stop "$dir" >/dev/null
  echo "  (the pass runs without a window, so without its fixed waits)"
  report "pass (Wine)" "md5sum (Linux)" 1.20 "${passes[*]}" "${sums[*]}"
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
  report "pass (Wine)" "curl, one connection each (Linux)" 2.00 "${passes[*]}" "${curls[*]}"
  return $rc
}

# ---- signed releases ----------------------------------------------------------------
# The same release fetched by a signed pass and an unsigned one: 100 outdated files of
# 1 MiB. The signed pass also fetches and checks the manifest and takes every body's
# SHA-256 beside its MD5. From a local nginx the bodies arrive at memory speed, so the
# SHA-256 (portable C in libsodium, about a third of MD5's speed on i686) shows in full;
# over a real link it is a few percent of the transfer.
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
  report "signed pass (Wine)" "unsigned pass (Wine)" 1.60 "${signed[*]}" "${unsigned[*]}"
  return $rc
}


"$top/scripts/desks.sh" start "$win" 0 0
trap '"$top/scripts/desks.sh" stop "$win"' EXIT
rc=0
for s in "${SECTIONS[@]}"; do
  "bench_$s" || rc=1
done
exit $rc
