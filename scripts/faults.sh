#!/usr/bin/env bash
# make faults: runs the fault tests on Wine desks and prints the fault matrix, one line per
# row: what was expected, what was seen, and how long the update took.
#   faults.sh [BUILD_DIR]
# The tests that need the progress window run in $FAULT_SHARDS shards each (gtest's own
# sharding), every shard on a desk of its own; the in-process matrix and the list's faults
# (no window program) run beside them on three lanes, with the 100,000-file tree made
# natively first. Exit code 1 when any test failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
win=$build/win
out=$build/faults
tests=$win/tests/e2e
desktop_tests=(e2e_fault_host_test e2e_concurrent_update_test e2e_export_input_test
  e2e_hardening_lock_test e2e_hardening_test)
matrix_test=e2e_fault_matrix_test
background_test=e2e_list_fault_test
shards=${FAULT_SHARDS:-3}

for t in "${desktop_tests[@]}" "$matrix_test" "$background_test"; do
  [ -f "$tests/$t.exe" ] || { echo "faults: $tests/$t.exe not built (make build)" >&2; exit 2; }
done

rm -rf "$out"
mkdir -p "$out"
huge_tree=$tests/huge-tree
cleanup() {
  python3 "$top/tests/e2e/make-huge-tree.py" remove "$huge_tree"
  "$top/scripts/desks.sh" stop "$win"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$top/scripts/desks.sh" start "$win" $((${#desktop_tests[@]} * shards)) 3 || exit 1
python3 "$top/tests/e2e/make-huge-tree.py" make "$huge_tree" >/dev/null || exit 1

# Each run appends its rows to the file named by RENOVIX_FAULT_TABLE (a Windows path: Wine
# maps / to Z:). The caller picks the cases through gtest's variables (GTEST_FILTER, or
# GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX).
#   run NAME DESK TAG   logs and rows in $out/NAME.TAG.*
run() {
  local name=$1 desk=$2 log=$out/$1.$3
  RENOVIX_DESK=$desk RENOVIX_FAULT_TABLE="Z:$log.tsv" "$top/cmake/wine-run.sh" \
    "$tests/$name.exe" >"$log.log" 2>&1
  echo $? >"$log.rc"
}

start=$(date +%s)
echo "== fault tests (logs in $out)"
pids=()
desk=0
for t in "${desktop_tests[@]}"; do
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i run "$t" "desk$desk" "$i" &
    pids+=($!)
    desk=$((desk + 1))
  done
done
# The 100,000-entry pass keeps its wineserver busy: a lane of its own.
huge=ListFaultTest.HundredThousandCurrentEntries
GTEST_FILTER=$huge run "$background_test" lane0 huge &
pids+=($!)
GTEST_FILTER=-$huge run "$background_test" lane1 rest &
pids+=($!)
run "$matrix_test" lane2 all &
pids+=($!)
wait "${pids[@]}"
failed=0
for t in "${desktop_tests[@]}" "$matrix_test" "$background_test"; do
  rc=0
  for f in "$out/$t".*rc; do
    [ -f "$f" ] && [ "$(cat "$f")" != 0 ] && rc=1
  done
  if [ $rc = 0 ]; then echo "   $t: passed"; else echo "   $t: FAILED"; failed=1; fi
done

echo
echo "== fault matrix"
{
  printf 'row\texpected\tseen\ttime (s)\n'
  for t in "${desktop_tests[@]}" "$matrix_test" "$background_test"; do
    cat "$out/$t".*tsv 2>/dev/null
  done
} >"$out/matrix.tsv"
awk -F '\t' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  NF > cols { cols = NF }
  END {
    for (r = 1; r <= NR; r++) {
      line = ""
      for (i = 1; i <= cols; i++) line = line sprintf("%-" w[i] "s", cell[r, i]) (i < cols ? " | " : "")
      print line
      if (r == 1) { sep = ""; for (i = 1; i <= cols; i++) { s = sprintf("%" w[i] "s", ""); gsub(/ /, "-", s); sep = sep s (i < cols ? "-|-" : "") } print sep }
    }
  }' "$out/matrix.tsv"
rows=$(($(wc -l <"$out/matrix.tsv") - 1))
echo
for t in "${desktop_tests[@]}" "$matrix_test" "$background_test"; do
  cat "$out/$t".*log 2>/dev/null | grep -E '^\[  (PASSED|FAILED) ' | sed "s/^/   $t: /"
done
echo "== $rows rows in $(($(date +%s) - start)) s; $([ $failed = 0 ] && echo all tests passed || echo SOME TESTS FAILED)"
exit $failed
