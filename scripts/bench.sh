#!/usr/bin/env bash
# Benchmarks, one section each; `make bench` runs them all in order.
#   bench.sh [BUILD_DIR] [SECTION...]
# A new benchmark is a function bench_<name> added to SECTIONS below. Each section
# prints its own heading and figures; the Wine bench is running while they run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)
win=$build/win
export RENOVIX_BENCH_ENV=$win/bench.env

SECTIONS=(download)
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

# winebench.sh start fails when its wineserver is already up; that bench serves as well.
"$top/scripts/winebench.sh" start "$win" || true
rc=0
for s in "${SECTIONS[@]}"; do
  "bench_$s" || rc=1
done
"$top/scripts/winebench.sh" stop "$win"
exit $rc
