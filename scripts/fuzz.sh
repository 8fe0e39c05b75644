#!/usr/bin/env bash
# make fuzz: runs every libFuzzer target of the native build for a while, side by side,
# each on a copy of its committed seed corpus (what it finds stays in the build tree), and
# reports crashes.
#   fuzz.sh [BUILD_DIR] [SECONDS]   (default $FUZZ_SECONDS, else 60 s per target)
# Exit code 1 when any target crashed, leaked, timed out or ran out of memory.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
seconds=${2:-${FUZZ_SECONDS:-60}}
native=$build/native
out=$build/fuzz-runs
per_input_timeout=10 # seconds for one input before libFuzzer calls it a hang

mapfile -t targets < <(find "$native" -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $native (make build with clang)" >&2
  exit 2
fi

rm -rf "$out"
mkdir -p "$out"
echo "== ${#targets[@]} fuzz targets, ${seconds} s each, side by side (work in $out)"
pids=()
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  work=$out/$name
  mkdir -p "$work/corpus"
  seeds=$top/fuzz/corpus/$name
  [ -d "$seeds" ] && cp -r "$seeds/." "$work/corpus/"
  echo "$(find "$work/corpus" -type f | wc -l)" >"$work/seeds"
  (cd "$work" && exec "$exe" -max_total_time="$seconds" -timeout=$per_input_timeout \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1)&
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  work=$out/$name
  wait "${pids[$i]}"
  rc=$?
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work/log" | grep -oE '[0-9]+$')
  cov=$(grep -oE 'cov: [0-9]+' "$work/log" | tail -n 1)
  artifacts=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  corpus=$(find "$work/corpus" -type f | wc -l)
  if [ $rc -eq 0 ] && [ -z "$artifacts" ]; then
    verdict="no crash"
  else
    verdict="FAILED (exit $rc)"
    failed=1
  fi
  printf '   %-22s %s: %s runs, %s, corpus %s -> %s\n' "$name" "$verdict" "${runs:-?}" \
    "${cov:-cov: ?}" "$(cat "$work/seeds")" "$corpus"
  for a in $artifacts; do
    echo "     $a"
    grep -m 3 -E 'ERROR: |SUMMARY: ' "$work/log" | sed 's/^/       /'
  done
done
exit $failed
